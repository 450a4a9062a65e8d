/*
 * Runs WildcardMatch and GrepMatch over tables that pin down their pattern rules, each row
 * becoming a separate parameterised test. Both suites use the same Case type and differ only in
 * the matcher they call, so a row's meaning depends on its table: `<` and `>` are special in the
 * first, characters such as `^`, `$`, `%` and `:` in the second. The matchers take the key before
 * the pattern, the reverse of the order in a row.
 */
#include "store/key_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace store {
namespace {

// Rows are filled by position. Swapping pattern and key in a row of plain literals would still
// compile, so keep the field order.
struct Case {
  const char* pattern;
  std::string key;
  bool case_sensitive;
  bool passes;
};

// GoogleTest finds this through the namespace of Case and uses it to show the parameter of a
// failing row readably.
void PrintTo(const Case& c, std::ostream* os) {
  *os << "pattern '" << c.pattern << "' key '" << c.key << "'"
      << (c.case_sensitive ? " (case-sensitive)" : "");
}

class WildcardTest : public testing::TestWithParam<Case> {};

TEST_P(WildcardTest, Matches) {
  const Case& c = GetParam();
  EXPECT_EQ(WildcardMatch(c.key, c.pattern, c.case_sensitive), c.passes);
}

// In "abcXabc" the pattern occurs at 0 and again at 4, ending at 7, the key's length, so both
// requirements hold although X is not covered.
INSTANTIATE_TEST_SUITE_P(
    Table, WildcardTest,
    testing::Values(
        // Without "<" or ">" the key must begin and end with the pattern.
        Case{"abc", "abc", false, true}, Case{"abc", "abcXabc", false, true},
        Case{"abc", "abcd", false, false}, Case{"abc", "xabc", false, false},
        Case{"abc", "ab", false, false},
        Case{"<abc", "xxabc", false, true}, Case{"<abc", "abcx", false, false},
        Case{"abc>", "abcdef", false, true}, Case{"abc>", "xabc", false, false},
        Case{"<abc>", "xxabcyy", false, true}, Case{"<abc>", "xxabyy", false, false},
        // Letter case follows the store.
        Case{"ABC>", "abcdef", false, true}, Case{"ABC>", "abcdef", true, false},
        Case{"abc>", "abcdef", true, true},
        // Lone wildcards pass everything, the empty key included.
        Case{"<", "", false, true}, Case{">", "", false, true}, Case{"<>", "", false, true},
        Case{"<>", "anything", false, true},
        // A wildcard elsewhere is a character that still lifts its requirement.
        Case{"a<b", "xxa<b", false, true}, Case{"a<b", "a<bx", false, false},
        Case{"a>b", "a>bxx", false, true}, Case{"a>b", "xa>b", false, false},
        Case{"a>b>", "a>b>x", false, true},
        // Overlapping occurrences: the last one decides the end.
        Case{"aa", "aaa", false, true}));

class GrepTest : public testing::TestWithParam<Case> {};

TEST_P(GrepTest, Matches) {
  const Case& c = GetParam();
  EXPECT_EQ(GrepMatch(c.key, c.pattern, c.case_sensitive), c.passes);
}

// For "ab$" against "abab" the match at 0 fails the end test and the one at 2 succeeds, so later
// starts must be tried. `&` accepts the key's end or a next character below 64: '1' is 49 and
// passes, 'c' is 99 and fails. In a negated set `^` is excluded as well, hence "[^ab]x" rejects
// "^x". Four backslashes in a literal are two in the pattern. The last row shows that an invalid
// pattern passes even the empty key, which a valid one such as "ab" rejects.
INSTANTIATE_TEST_SUITE_P(
    Table, GrepTest,
    testing::Values(
        Case{"ab", "xaby", false, true}, Case{"ab", "xy", false, false},
        Case{"^ab", "abab", false, true}, Case{"^ab", "xab", false, false},
        Case{"ab$", "abab", false, true}, Case{"ab$", "xab", false, true},
        Case{"ab$", "abx", false, false},
        Case{"a.c", "xabcx", false, true}, Case{"a.c", "a\rc", false, false},
        Case{"a.c", "a\nc", false, false},
        Case{"%ab", "ab", false, true}, Case{"%ab", "x ab", false, true},
        Case{"%ab", "x-ab", false, true}, Case{"%ab", "xab", false, false},
        Case{"ab&", "ab", false, true}, Case{"ab&", "ab cd", false, true},
        Case{"ab&", "ab1", false, true}, Case{"ab&", "abc", false, false},
        Case{"ab&", "ab@", false, false},  // "@" is 64: not below 64
        Case{"[^ab]x", "^x", false, false}, Case{"[^ab]x", "cx", false, true},
        Case{"[^ab]x", "ax", false, false},
        Case{"[abc]d", "zcd", false, true}, Case{"[abc]d", "zdd", false, false},
        Case{"[a-c]9", "b9", false, true}, Case{"[a-c]9", "d9", false, false},
        Case{"[-a]", "-", false, true}, Case{"[a-]", "-", false, true},
        Case{"[\\\\]]", "]", false, true},
        Case{":d:d", "a12", false, true}, Case{":d:d", "a1b2", false, false},
        Case{":a:D", "x7", false, true}, Case{":a", "7", false, false},
        Case{"x: y", "x;y", false, true}, Case{"x: y", "x y", false, false},
        Case{":n:n", "a1", false, true}, Case{":n", "-", false, false},
        // No repetition operators.
        Case{"a*", "a*", false, true}, Case{"a*", "aaa", false, false},
        // Two backslashes quote; a single one is itself.
        Case{"\\\\^a", "^a", false, true}, Case{"\\\\.", "x", false, false},
        Case{"\\a", "\\a", false, true}, Case{"a\\\\", "a\\", false, true},
        // Letter case follows the store, classes do not.
        Case{"AB", "xaby", false, true}, Case{"AB", "xaby", true, false},
        Case{"[A-C]", "b", false, true}, Case{"[A-C]", "b", true, false},
        Case{":a", "Q", true, true},
        // Invalid patterns pass every key.
        Case{"a^b", "zzz", false, true}, Case{"ab$c", "zzz", false, true},
        Case{"[abc", "zzz", false, true}, Case{"a:x", "zzz", false, true},
        Case{"a:", "zzz", false, true}, Case{"a%", "zzz", false, true},
        // No items, or no key: nothing passes.
        Case{"^", "abc", false, false}, Case{"%", "abc", false, false},
        Case{"ab", "", false, false}, Case{"a^b", "", false, true}));

}  // namespace
}  // namespace store

// Key filters: the two pattern languages a record store's Filter uses.
//
// Wildcard (the default): "<" first frees the start, ">" last frees the end;
// without them the key must both begin and end with the pattern. A "<" or
// ">" elsewhere is an ordinary character, yet its mere presence lifts the
// begin or end requirement ("a<b" passes keys ending with "a<b").
//
// Grep style: literals; "." any character but LF and CR; ":a" letter, ":d"
// digit, ": " separator (code <= 64 other than the space), ":n" letter or
// digit; "[abc]" set, "[^abc]" negated set (the caret is a member too),
// "[x-y]" range; "\\c" (two backslashes) the literal c, a lone backslash
// itself; "^" first anchors at the key's start, "%" first at the start or
// after a space or code <= 64; "$" last anchors at the key's end, "&" last at
// the end or before a code below 64. No repetition operators. An invalid
// pattern passes every key; an empty key never passes.
//
// In a store without case sensitivity both matchers fold ASCII letters.
// Neither raises.
#pragma once

#include <string_view>

namespace store {

// True when `key` passes the wildcard `pattern`.
bool WildcardMatch(std::string_view key, std::string_view pattern, bool case_sensitive);

// True when `key` passes the grep-style `pattern` (or the pattern is invalid).
bool GrepMatch(std::string_view key, std::string_view pattern, bool case_sensitive);

}  // namespace store

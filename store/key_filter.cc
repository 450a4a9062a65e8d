/*
 * Decides whether a record key passes a filter written in one of two pattern languages. The
 * wildcard matcher strips the markers at the pattern's ends and looks at where the rest first and
 * last occurs in the key. The grep matcher compiles the pattern into units that take one key byte
 * or test a position, then tries them from successive starts. Neither keeps state between calls,
 * and without case sensitivity each folds pattern and key the same way.
 */
#include "store/key_filter.h"

#include <bitset>
#include <string>
#include <vector>

namespace store {

namespace {

inline unsigned char Upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
inline unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

std::string Folded(std::string_view s, unsigned char (*fold)(unsigned char)) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
  return out;
}

// One compiled unit of a grep-style pattern. Literals, sets, ranges and the
// any-character class all become a set of accepted bytes.
struct Unit {
  // kClass consumes one byte, which must be in accepts; the other two kinds test the position,
  // consume nothing and leave accepts unused.
  enum Kind { kClass, kEnd, kWordEnd } kind = kClass;
  std::bitset<256> accepts;
};

struct Compiled {
  bool valid = true;
  bool at_start = false;   // "^": the match begins at the key's first character
  bool at_word = false;    // "%": ... or right after a code of at most 64
  std::vector<Unit> units;
};

Unit ClassOf(bool (*test)(unsigned char)) {
  Unit u;
  for (int c = 0; c < 256; ++c) u.accepts[c] = test(static_cast<unsigned char>(c));
  return u;
}

Unit Literal(unsigned char c) {
  Unit u;
  u.accepts.set(c);
  return u;
}

// Parses the set whose "[" is at p[i]; returns the index after its "]", or
// npos when the set is not closed.
std::size_t ParseSet(std::string_view p, std::size_t i, bool case_sensitive, Unit* unit) {
  // GrepMatch lowers the key when case is ignored, so members must be lowered here too; an
  // upper-case member would never match.
  const auto fold = [case_sensitive](unsigned char c) { return case_sensitive ? c : Lower(c); };
  std::size_t j = i + 1;
  const bool negated = j < p.size() && p[j] == '^';
  if (negated) {
    unit->accepts.set('^');  // the opening caret is a member as well
    ++j;
  }
  while (j < p.size() && p[j] != ']') {
    const auto c = static_cast<unsigned char>(p[j]);
    if (c == '\\' && j + 2 < p.size() && p[j + 1] == '\\') {
      unit->accepts.set(fold(static_cast<unsigned char>(p[j + 2])));
      j += 3;
    } else if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
      const unsigned char lo = fold(c);
      const unsigned char hi = fold(static_cast<unsigned char>(p[j + 2]));
      // k is wider than a byte so that a range ending at 255 terminates. Reversed bounds, as in
      // z-a, add nothing.
      for (unsigned k = lo; k <= hi; ++k) unit->accepts.set(k);
      j += 3;
    } else {
      unit->accepts.set(fold(c));
      ++j;
    }
  }
  if (j >= p.size()) return std::string_view::npos;
  // Flipped only once all members are in: [^ab] ends up accepting every byte but ^, a and b.
  if (negated) unit->accepts.flip();
  return j + 1;
}

Compiled Compile(std::string_view p, bool case_sensitive) {
  Compiled out;
  const auto fold = [case_sensitive](unsigned char c) { return case_sensitive ? c : Lower(c); };
  std::size_t i = 0;
  if (!p.empty() && p[0] == '^') {
    out.at_start = true;
    i = 1;
  } else if (!p.empty() && p[0] == '%') {
    out.at_word = true;
    i = 1;
  }
  while (i < p.size()) {
    const auto c = static_cast<unsigned char>(p[i]);
    switch (c) {
      case '^':
      case '%':
        // An anchor counts only as the first character, consumed above; a literal one further on
        // has to be quoted or put in a set.
        out.valid = false;
        return out;
      case '$':
      case '&': {
        if (i + 1 != p.size()) {
          out.valid = false;
          return out;
        }
        Unit u;
        u.kind = c == '$' ? Unit::kEnd : Unit::kWordEnd;
        out.units.push_back(u);
        ++i;
        break;
      }
      case '.':
        out.units.push_back(ClassOf([](unsigned char k) { return k != 10 && k != 13; }));
        ++i;
        break;
      case ':': {
        if (i + 1 >= p.size()) {
          out.valid = false;
          return out;
        }
        // The class letter is read without regard to case even in a case-sensitive filter, so :D
        // equals :d.
        switch (Lower(static_cast<unsigned char>(p[i + 1]))) {
          case 'a': out.units.push_back(ClassOf(IsLetter)); break;
          case 'd': out.units.push_back(ClassOf(IsDigit)); break;
          case 'n':
            out.units.push_back(ClassOf([](unsigned char k) { return IsLetter(k) || IsDigit(k); }));
            break;
          case ' ':
            out.units.push_back(ClassOf([](unsigned char k) { return k <= 64 && k != ' '; }));
            break;
          default:
            out.valid = false;
            return out;
        }
        i += 2;
        break;
      }
      case '\\':
        if (i + 1 < p.size() && p[i + 1] == '\\') {
          // Two backslashes quote the next character; at the pattern's end
          // they stand for one backslash.
          if (i + 2 < p.size()) {
            out.units.push_back(Literal(fold(static_cast<unsigned char>(p[i + 2]))));
            i += 3;
          } else {
            out.units.push_back(Literal('\\'));
            i += 2;
          }
        } else {
          out.units.push_back(Literal('\\'));
          ++i;
        }
        break;
      case '[': {
        Unit u;
        const std::size_t next = ParseSet(p, i, case_sensitive, &u);
        if (next == std::string_view::npos) {
          out.valid = false;
          return out;
        }
        out.units.push_back(u);
        i = next;
        break;
      }
      default:
        out.units.push_back(Literal(fold(c)));
        ++i;
    }
  }
  return out;
}

// Tries the units once from s, without backtracking: as each class takes exactly one byte, a given
// start allows only one alignment.
bool MatchesAt(const std::vector<Unit>& units, std::string_view key, std::size_t s) {
  std::size_t pos = s;
  for (const auto& u : units) {
    switch (u.kind) {
      case Unit::kEnd:
        if (pos != key.size()) return false;
        break;
      case Unit::kWordEnd:
        // The limit is one lower than in the word-start test of GrepMatch: an @ (code 64) may
        // precede a word for % but does not end one for &.
        if (pos != key.size() && static_cast<unsigned char>(key[pos]) >= 64) return false;
        break;
      case Unit::kClass:
        if (pos == key.size() || !u.accepts[static_cast<unsigned char>(key[pos])]) return false;
        ++pos;
        break;
    }
  }
  return true;
}

}  // namespace

bool WildcardMatch(std::string_view key_in, std::string_view pattern_in, bool case_sensitive) {
  const std::string key = case_sensitive ? std::string(key_in) : Folded(key_in, Upper);
  std::string pattern = case_sensitive ? std::string(pattern_in) : Folded(pattern_in, Upper);

  const bool any_prefix = pattern.find('<') != std::string::npos;
  if (!pattern.empty() && pattern.front() == '<') pattern.erase(0, 1);
  if (pattern.empty()) return true;

  const bool any_suffix = pattern.find('>') != std::string::npos;
  if (pattern.find('>') == pattern.size() - 1) pattern.pop_back();

  std::size_t first = 1, last = 1;  // 1-based; 0 = not found
  // The pattern is empty here only when > was all that remained of it; the preset positions then
  // let every key pass.
  if (!pattern.empty()) {
    const std::size_t f = key.find(pattern);
    first = f == std::string::npos ? 0 : f + 1;
    last = first == 0 ? 0 : key.rfind(pattern) + 1;
  }
  if (first == 0) return false;
  if (!any_prefix && first != 1) return false;
  // The start is judged by the first occurrence and the end by the last, and the two may differ:
  // ab passes abxab with first = 1, last = 4 and 4 + 2 = 5 + 1.
  if (!any_suffix && last + pattern.size() != key.size() + 1) return false;
  return true;
}

bool GrepMatch(std::string_view key_in, std::string_view pattern, bool case_sensitive) {
  const Compiled c = Compile(pattern, case_sensitive);
  if (!c.valid) return true;
  // There are no units when the pattern is empty or just ^ or %; returning here also keeps the
  // front() call below valid.
  if (key_in.empty() || c.units.empty()) return false;
  const std::string key = case_sensitive ? std::string(key_in) : Folded(key_in, Lower);

  // A pattern that opens with a literal can only match where that byte is.
  std::size_t s = 0;
  const Unit& head = c.units.front();
  // A set with one member, such as [a], qualifies as well. This only saves work, since MatchesAt
  // would reject the skipped starts anyway.
  const bool literal_head = head.kind == Unit::kClass && head.accepts.count() == 1;
  for (; s < key.size(); ++s) {
    if (literal_head && !head.accepts[static_cast<unsigned char>(key[s])]) continue;
    if (!MatchesAt(c.units, key, s)) continue;
    if (c.at_start && s != 0) continue;
    // Codes up to 64 include the digits, so %b matches in 1b but not in ab.
    if (c.at_word && s != 0 && static_cast<unsigned char>(key[s - 1]) > 64) continue;
    return true;
  }
  return false;
}

}  // namespace store

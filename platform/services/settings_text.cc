#include "platform/services/settings_text.h"

#include <optional>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kHeader = "zylo-settings 1";
constexpr char kHex[] = "0123456789abcdef";

struct KindWord {
  std::string_view word;
  RegDataType type;
};
constexpr KindWord kKinds[] = {
    {"string", RegDataType::REG_SZ},
    {"expand", RegDataType::REG_EXPAND_SZ},
    {"dword", RegDataType::REG_DWORD},
    {"binary", RegDataType::REG_BINARY},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A word of a line: a bare word, or the unescaped bytes of a quoted one.
struct Word {
  std::string text;
  bool quoted = false;
};

// Splits one line into words; false with `*error` on a bad quoted word.
bool SplitWords(std::string_view line, std::vector<Word>& words, std::string* error) {
  size_t at = 0;
  while (true) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size()) return true;
    Word w;
    if (line[at] != '"') {
      while (at < line.size() && !IsBlank(line[at])) w.text.push_back(line[at++]);
      words.push_back(std::move(w));
      continue;
    }
    w.quoted = true;
    ++at;
    while (true) {
      if (at == line.size()) return *error = "unterminated quoted text", false;
      const char c = line[at++];
      if (c == '"') break;
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u > 0x7E) return *error = "unescaped byte in quoted text", false;
      if (c != '\\') {
        w.text.push_back(c);
        continue;
      }
      if (at == line.size()) return *error = "unterminated quoted text", false;
      const char e = line[at++];
      if (e == '\\' || e == '"') {
        w.text.push_back(e);
      } else if (e == 'x' && at + 2 <= line.size() && HexDigit(line[at]) >= 0 && HexDigit(line[at + 1]) >= 0) {
        w.text.push_back(static_cast<char>(HexDigit(line[at]) * 16 + HexDigit(line[at + 1])));
        at += 2;
      } else {
        return *error = "bad escape in quoted text", false;
      }
    }
    if (at < line.size() && !IsBlank(line[at])) return *error = "no blank after quoted text", false;
    words.push_back(std::move(w));
  }
}

std::optional<RegRoot> RootNamed(std::string_view name) {
  for (RegRoot r : kRegRoots)
    if (RegRootName(r) == name) return r;
  return std::nullopt;
}

std::optional<std::string> HexBytes(const std::vector<Word>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    const std::string& t = words[i].text;
    if (words[i].quoted || t.size() != 2 || HexDigit(t[0]) < 0 || HexDigit(t[1]) < 0) return std::nullopt;
    out.push_back(static_cast<char>(HexDigit(t[0]) * 16 + HexDigit(t[1])));
  }
  return out;
}

// The value of a value line's words after the name: KIND [DATA].
bool ParseValueData(const std::vector<Word>& words, RegValue& value, std::string* error) {
  const KindWord* kind = nullptr;
  for (const KindWord& k : kKinds)
    if (!words[2].quoted && words[2].text == k.word) kind = &k;
  if (!kind) return *error = "unknown value kind", false;
  value.type = kind->type;
  switch (kind->type) {
    case RegDataType::REG_SZ:
    case RegDataType::REG_EXPAND_SZ:
      if (words.size() == 3) return value.data.clear(), true;
      if (words.size() != 4 || !words[3].quoted) return *error = "a string takes one quoted text", false;
      value = RegStringValue(words[3].text, kind->type);
      return true;
    case RegDataType::REG_DWORD: {
      const bool shaped = words.size() == 4 && !words[3].quoted && words[3].text.size() == 8;
      std::uint32_t n = 0;
      for (size_t i = 0; shaped && i < 8; ++i) {
        const int d = HexDigit(words[3].text[i]);
        if (d < 0) return *error = "a dword takes 8 hexadecimal digits", false;
        n = (n << 4) | static_cast<std::uint32_t>(d);
      }
      if (!shaped) return *error = "a dword takes 8 hexadecimal digits", false;
      value = RegDwordValue(n);
      return true;
    }
    case RegDataType::REG_BINARY: {
      std::optional<std::string> bytes = HexBytes(words, 3);
      if (!bytes) return *error = "binary data takes pairs of hexadecimal digits", false;
      value = RegBinaryValue(*bytes);
      return true;
    }
  }
  return false;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u >= 0x20 && u <= 0x7E) {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    }
  }
  out.push_back('"');
}

void AppendHex(std::string& out, unsigned char byte) {
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

void AppendValue(std::string& out, const std::string& name, const RegValue& v) {
  out += "value ";
  AppendQuoted(out, name);
  for (const KindWord& k : kKinds)
    if (k.type == v.type) (out += ' ') += k.word;
  switch (v.type) {
    case RegDataType::REG_SZ:
    case RegDataType::REG_EXPAND_SZ:
      if (!v.data.empty()) {
        out += ' ';
        AppendQuoted(out, std::string_view(v.data).substr(0, v.data.size() - 1));
      }
      break;
    case RegDataType::REG_DWORD: {
      out += ' ';
      const std::uint32_t n = RegValueDword(v);
      for (int shift = 24; shift >= 0; shift -= 8) AppendHex(out, static_cast<unsigned char>(n >> shift));
      break;
    }
    case RegDataType::REG_BINARY:
      for (char c : v.data) {
        out += ' ';
        AppendHex(out, static_cast<unsigned char>(c));
      }
      break;
  }
  out += '\n';
}

void AppendKey(std::string& out, std::string& key_line, const SettingsKey& key) {
  if (!key.Values().empty() || key.Subkeys().empty()) {
    out += '\n';
    out += key_line;
    out += '\n';
    for (const auto& [name, value] : key.Values()) AppendValue(out, name, value);
  }
  for (const auto& sub : key.Subkeys()) {
    const size_t keep = key_line.size();
    key_line += ' ';
    AppendQuoted(key_line, sub->Name());
    AppendKey(out, key_line, *sub);
    key_line.resize(keep);
  }
}

}  // namespace

bool ParseSettingsText(std::string_view text, SettingsTree& tree, std::string* error) {
  tree = SettingsTree();
  SettingsKey* key = nullptr;
  int number = 0;
  std::string what;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (number == 1) {
      if (line != kHeader) return fail("not a settings file (no \"zylo-settings 1\" header)");
      continue;
    }
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    std::vector<Word> words;
    if (!SplitWords(line, words, &what)) return fail(what);
    if (words[0].quoted) return fail("a line begins with \"key\" or \"value\"");
    if (words[0].text == "key") {
      std::optional<RegRoot> root;
      if (words.size() >= 2 && !words[1].quoted) root = RootNamed(words[1].text);
      if (!root) return fail("unknown root");
      key = &tree.Root(*root);
      for (size_t i = 2; i < words.size(); ++i) {
        const std::string& name = words[i].text;
        if (!words[i].quoted || name.empty() || name.find('\\') != std::string::npos)
          return fail("a key level is a quoted, non-empty name without backslashes");
        key = &key->OpenOrAddSubkey(name);
      }
    } else if (words[0].text == "value") {
      if (!key) return fail("a value before the first key");
      if (words.size() < 3 || !words[1].quoted) return fail("a value takes a quoted name and a kind");
      if (key->FindValue(words[1].text)) return fail("value named twice in one key");
      RegValue value;
      if (!ParseValueData(words, value, &what)) return fail(what);
      key->SetValue(words[1].text, std::move(value));
    } else {
      return fail("unknown word \"" + words[0].text + "\"");
    }
  }
  if (number == 0) return *error = "line 1: empty file", false;
  return true;
}

std::string FormatSettingsText(const SettingsTree& tree) {
  std::string out(kHeader);
  out += '\n';
  for (RegRoot r : kRegRoots) {
    const SettingsKey& root = tree.Root(r);
    std::string key_line = "key " + std::string(RegRootName(r));
    if (!root.Values().empty()) {
      out += '\n';
      out += key_line;
      out += '\n';
      for (const auto& [name, value] : root.Values()) AppendValue(out, name, value);
    }
    for (const auto& sub : root.Subkeys()) {
      key_line.resize(4 + RegRootName(r).size());
      key_line += ' ';
      AppendQuoted(key_line, sub->Name());
      AppendKey(out, key_line, *sub);
    }
  }
  return out;
}

}  // namespace platform

// The settings store's file format: plain ASCII lines a person can read and
// a test can write by hand.
//
//   zylo-settings 1
//   # A comment. Blank lines and lines whose first non-blank is '#' are skipped.
//   key HKEY_CURRENT_USER "Software" "qVelt" "ZyloSrvr" "Config"
//   value "rgSMTP" string "mail.example.com"
//   value "rgToEmail" dword 00000001
//   value "rgPassword" binary 5a 50 44 01 c3
//   value "Path" expand "%HOME%\\bin"
//   value "Blank" string
//
// - The first line is exactly "zylo-settings 1" (the format's version).
// - "key ROOT LEVEL..." names a key by its root (HKEY_CLASSES_ROOT,
//   HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CURRENT_CONFIG) and the
//   quoted names of its levels from the root down; the key and its parents
//   exist from then on, and the value lines that follow belong to it. A key
//   named twice (in any case) is the same key.
// - "value NAME KIND [DATA]" is one value of the last key named:
//     string TEXT   REG_SZ holding TEXT and a terminating NUL;
//     expand TEXT   REG_EXPAND_SZ likewise (kept unexpanded);
//     string, expand without TEXT: data of size 0;
//     dword HHHHHHHH  REG_DWORD, exactly 8 hexadecimal digits;
//     binary HH HH ...  REG_BINARY, one pair of hexadecimal digits per byte
//                       (none for size 0).
// - Names and texts are in double quotes. Inside them the bytes 0x20-0x7E
//   stand for themselves except '"' and '\', written \" and \\; every other
//   byte is \xHH (Windows-1252 text stays exact). Key names are not empty
//   and hold no backslash; a value name may be empty.
// - Words are separated by blanks (spaces or tabs); lines end with LF or
//   CR LF.
// Anything else (an unknown word, a value line before the first key line,
// a value named twice in one key, a bad escape or digit) makes the file
// damaged.
#pragma once

#include <string>
#include <string_view>

#include "platform/services/settings_tree.h"

namespace platform {

// Parses `text` into `tree` (replacing its contents) and returns true; on a
// damaged text returns false, leaves `tree` unspecified and sets `*error`
// to "line N: what is wrong".
bool ParseSettingsText(std::string_view text, SettingsTree& tree, std::string* error);

// The text of `tree`: the header line, then the keys depth-first in the
// order of making, each key line followed by its values. A key that holds
// no values but has subkeys is left to its subkeys' lines, which make it;
// a root key is written only when it holds values. ParseSettingsText reads it back to an
// equal tree. Every value must be well formed (RegValueWellFormed).
std::string FormatSettingsText(const SettingsTree& tree);

}  // namespace platform

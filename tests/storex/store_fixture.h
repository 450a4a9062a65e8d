// Helpers for tests that write record files: a private temporary folder and
// containers built by hand, byte for byte, in the record file format.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/zdbu.h"
#include "tests/support/scratch_dir.h"

namespace store::test {

class TempFolder : public test_support::ScratchDir {
 public:
  TempFolder() : ScratchDir("storex") {}
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string Le32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return std::string{static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                     static_cast<char>(u >> 24)};
}

// One field of a record item: its length and bytes.
inline std::string FieldBytes(const std::string& bytes) { return Le32(static_cast<std::int32_t>(bytes.size())) + bytes; }
inline std::string TextField(const std::string& text) { return FieldBytes(text + std::string(1, '\0')); }
inline std::string CheckField(int state) { return FieldBytes(Le32(state)); }

enum : std::int32_t { kPlain = 0, kAdmin = 1, kCompressed = 2 };

// A record file built by hand: items and admin items appended to the data
// part in the order they are added, the index written as the format wants
// (admin entries from the last key to the first, then the items the same
// way; keys given here must already be in ascending order within each kind).
class ContainerBuilder {
 public:
  // Appends `stored` to the data part under `key`.
  ContainerBuilder& Add(const std::string& key, const std::string& stored, std::int32_t flags) {
    Entry e{key, static_cast<std::int32_t>(data_.size()), static_cast<std::int32_t>(stored.size()), flags};
    data_ += stored;
    ((flags & kAdmin) ? admin_ : items_).push_back(e);
    return *this;
  }
  ContainerBuilder& Admin(const std::string& key, const std::string& text) {
    return Add(key, text + std::string(1, '\0'), kAdmin);
  }
  std::string Index() const {
    std::string index = Le32(static_cast<std::int32_t>(admin_.size() + items_.size()));
    for (const auto* list : {&admin_, &items_}) {
      for (auto it = list->rbegin(); it != list->rend(); ++it) {
        index += it->key + std::string(1, '\0') + Le32(it->pos) + Le32(it->size) + Le32(it->flags);
      }
    }
    return index;
  }
  // The container; with a password its parts are enciphered in the format's
  // chunks and the check value is stored.
  std::string Build(const std::string& password = "") const {
    std::string data = data_, index = Index();
    std::string out("ZDB\0", 4);
    if (!password.empty()) {
      const Sha1Digest check = PasswordCheck(password);
      out += std::string("ZPW\0", 4) + std::string(check.begin(), check.end());
      const Sha1Digest key = PasswordKey(password);
      for (std::string* part : {&data, &index}) {
        const std::size_t chunk = CipherChunkSize(part->size());
        for (std::size_t at = 0; at < part->size(); at += chunk) {
          CipherBuffer(reinterpret_cast<std::uint8_t*>(part->data()) + at,
                       std::min(chunk, part->size() - at), key);
        }
      }
    }
    out += Le32(static_cast<std::int32_t>(data.size())) + data;
    out += std::string("ZIX\0", 4) + Le32(static_cast<std::int32_t>(index.size())) + index;
    return out;
  }

 private:
  struct Entry {
    std::string key;
    std::int32_t pos, size, flags;
  };
  std::string data_;
  std::vector<Entry> admin_, items_;
};

}  // namespace store::test

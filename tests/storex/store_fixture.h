// Helpers for tests that write record files: a private temporary folder and
// containers built by hand, byte for byte, in the record file format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/store/store_test_util.h"
#include "tests/support/scratch_dir.h"

namespace store::test {

class TempFolder : public test_support::ScratchDir {
 public:
  TempFolder() : ScratchDir("storex") {}
};

// File bytes and the container layout come from the record store's own
// test helpers.
using testing::Le32;
using testing::ReadFile;
using testing::WriteFile;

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
    testing::Entry e{key, static_cast<std::int32_t>(data_.size()), static_cast<std::int32_t>(stored.size()),
                     flags};
    data_ += stored;
    ((flags & kAdmin) ? admin_ : items_).push_back(e);
    return *this;
  }
  ContainerBuilder& Admin(const std::string& key, const std::string& text) {
    return Add(key, text + std::string(1, '\0'), kAdmin);
  }
  std::string Index() const {
    std::vector<testing::Entry> stored(admin_.rbegin(), admin_.rend());
    stored.insert(stored.end(), items_.rbegin(), items_.rend());
    return testing::IndexPart(stored);
  }
  // The container; with a password its parts are enciphered in the format's
  // chunks and the check value is stored.
  std::string Build(const std::string& password = "") const {
    return testing::Container(data_, Index(), password);
  }

 private:
  std::string data_;
  std::vector<testing::Entry> admin_, items_;
};

}  // namespace store::test

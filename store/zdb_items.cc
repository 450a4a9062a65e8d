// TZDB: the item operations and the hidden admin items.
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "platform/base/io_error.h"
#include "store/bfstream.h"
#include "store/lzrw1kh.h"
#include "store/zdb.h"

namespace store {

namespace {

// Position and Size of a TIndex are 32-bit, so the data part may not grow past 2147483647 bytes.
// DataEnd enforces this, and the narrowing casts in the add and change methods rely on it.
constexpr std::int64_t kLargestDataPart = std::numeric_limits<std::int32_t>::max();

// A key as the index can hold it: at most 255 characters and no NUL (the
// terminator of a key in the index part).
std::string_view StoredKey(std::string_view key) {
  // The adds and lookups below pass their keys through here, so a key of 300 characters is stored
  // and found by its first 255, and two keys that differ only after that count as the same key.
  // The result is a view into the caller's key and must not outlive it.
  key = key.substr(0, key.find('\0'));
  return key.substr(0, 255);
}

}  // namespace

// Returns the bytes in their stored form; those of a compressed item still have to go through
// ExpandItem.
std::string TZDB::ReadDataAt(const TIndex& entry) {
  std::string bytes;
  ReadDataInto(entry, &bytes);
  return bytes;
}

void TZDB::ReadDataInto(const TIndex& entry, std::string* bytes) {
  bytes->resize(static_cast<std::size_t>(entry.Size));
  std::size_t got = 0;
  const int rc = data_stream_->ReadAt(entry.Position, bytes->data(),
                                      bytes->size(), &got);
  if (rc != 0) throw IoFailure{rc};
  // A short read is a failure even when ReadAt reports success, so a normal return means that all
  // Size bytes are there.
  if (got != bytes->size()) throw IoFailure{platform::kIoReadPastEnd};
}

// Checks that `size` more bytes fit in the data part and returns its end.
std::int64_t TZDB::DataEnd(std::int64_t size, const std::string& error_text,
                           bool index_error) {
  // The sum is 64-bit and is compared before anything is narrowed. With data_size_ at 2147483640,
  // 7 more bytes are accepted and 8 are refused.
  if (data_size_ < 0 || data_size_ + size > kLargestDataPart) {
    if (index_error) RaiseIndexError(error_text);
    RaiseFileError(-1, error_text);
  }
  return data_size_;
}

void TZDB::WriteDataAt(std::int64_t pos, std::string_view bytes,
                       const std::string& error_text, bool index_error) {
  const int rc = data_stream_->WriteAt(pos, bytes.data(), bytes.size());
  if (rc == 0) {
    // data_size_ grows only after a successful write that ends past it: from 100, writing 20 bytes
    // at 90 gives 110, while 20 bytes at 50 leaves 100. After a failed append the next one
    // therefore starts at the same offset.
    if (pos + static_cast<std::int64_t>(bytes.size()) > data_size_) {
      data_size_ = pos + static_cast<std::int64_t>(bytes.size());
    }
    return;
  }
  if (index_error) RaiseIndexError(error_text);
  if (rc == platform::kIoDiskFull) RaiseFileError(rc, "");
  RaiseFileError(-1, error_text);
}

// Rewrites the bytes of `entry` with the not larger `bytes`. When the write
// fails the old bytes are put back, so the entry still reads as before.
void TZDB::OverwriteInPlace(const TIndex& entry, std::string_view bytes) {
  std::string old;
  // The old bytes are read first, so a read failure is raised while the data part is still
  // untouched.
  try {
    old = ReadDataAt(entry);
  } catch (const IoFailure& f) {
    RaiseFileError(f.code, "");
  }
  try {
    WriteDataAt(entry.Position, bytes, kTextCannotExtend, false);
  } catch (...) {
    data_stream_->WriteAt(entry.Position, old.data(), old.size());
    throw;
  }
}

// The stored form of `item` under the current Compression setting. An item
// too large to be expanded again is refused rather than stored unreadable.
static std::string StoredForm(std::string_view item, bool compress) {
  if (!compress) return std::string(item);
  if (item.size() > kLzrwMaxItemSize) throw EZDBNoCompress(kTextNoMemory);
  try {
    return CompressItem(item);
  } catch (const std::bad_alloc&) {
    throw EZDBNoCompress(kTextNoMemory);
  }
}

void TZDB::AddItem(std::string_view item, const TKey& key) {
  RequireFile();
  if (read_only_) {
    DoWarnReadOnly();
    return;
  }
  const std::string stored = StoredForm(item, compression_);
  const std::int64_t end = DataEnd(static_cast<std::int64_t>(stored.size()),
                                   kTextNotValid, false);
  TIndex* entry = new (std::nothrow) TIndex;
  if (entry == nullptr) RaiseIndexError(kTextNoMemoryIndex);
  entry->Position = static_cast<std::int32_t>(end);
  entry->Size = static_cast<std::int32_t>(stored.size());
  entry->Flags = compression_ ? ifCompressed : 0;
  int index = 0;
  try {
    index = item_keys_.Add(StoredKey(key), entry);
  } catch (const EZDBListError& e) {
    delete entry;
    RaiseIndexError(std::string(e.what()) == kTextDuplicate ? kTextDuplicate
                                                            : kTextNoMemoryIndex);
  }
  // The bytes are written before the add counts: a failed write takes the
  // key out again, so no key is left without its bytes.
  try {
    WriteDataAt(end, stored, kTextCannotExtend, false);
  } catch (...) {
    item_keys_.Delete(index);
    delete entry;
    throw;
  }
  item_index_ = index;
  key_ = item_keys_.Keys(index);
  cache_.Store(item, key_);
  count_ = item_keys_.Count();
  MarkIndexChanged();
  Fire(OnAdded);
  Fire(OnNavigate);
}

void TZDB::ChangeItem(std::string_view item) {
  RequireFile();
  if (count_ == 0) {
    DoWarnNoData();
    return;
  }
  if (read_only_) {
    DoWarnReadOnly();
    return;
  }
  const std::string current = item_keys_.Keys(item_index_);
  cache_.Remove(current);
  const std::string stored = StoredForm(item, compression_);
  const std::int32_t flags = compression_ ? ifCompressed : 0;
  TIndex* entry = item_keys_.Index(item_index_);
  if (static_cast<std::size_t>(entry->Size) >= stored.size()) {
    OverwriteInPlace(*entry, stored);
    entry->Size = static_cast<std::int32_t>(stored.size());
    entry->Flags = (entry->Flags & ~ifCompressed) | flags;
  } else {
    // Appended anew; the old entry is replaced only once the bytes stand.
    const std::int64_t end = DataEnd(static_cast<std::int64_t>(stored.size()),
                                     kTextCannotExtend, false);
    TIndex* fresh = new (std::nothrow) TIndex;
    if (fresh == nullptr) RaiseIndexError(kTextNoMemoryIndex);
    try {
      WriteDataAt(end, stored, kTextCannotExtend, false);
    } catch (...) {
      delete fresh;
      throw;
    }
    fresh->Position = static_cast<std::int32_t>(end);
    fresh->Size = static_cast<std::int32_t>(stored.size());
    fresh->Flags = flags;
    item_keys_.SetObject(item_index_, fresh);
    delete entry;
  }
  cache_.Store(item, current);
  count_ = item_keys_.Count();
  MarkIndexChanged();
  Fire(OnChanged);
}

void TZDB::DeleteItem() {
  RequireFile();
  if (read_only_) {
    DoWarnReadOnly();
    return;
  }
  if (count_ == 0) {
    DoWarnNoData();
    return;
  }
  if (!auto_edit_) editing_ = false;
  inserting_ = false;
  cache_.Remove(item_keys_.Keys(item_index_));
  delete item_keys_.Index(item_index_);
  item_keys_.Delete(item_index_);
  if (item_index_ > 0) {
    GoToIndex(item_index_ - 1);
  } else {
    item_index_ = 0;
    key_.clear();
  }
  count_ = item_keys_.Count();
  MarkIndexChanged();
  Fire(OnDeleted);
  UpdateBofEof();
}

void TZDB::GetItem(std::string* dest) {
  RequireFile();
  if (count_ == 0) {
    DoWarnNoData();
    return;
  }
  try {
    dest->clear();
    // The cache is looked up by the key the index holds at the current
    // position, never by Key, which is empty after the first item went.
    const std::string& key = item_keys_.Keys(item_index_);
    int at = 0;
    if (cache_.Find(key, &at)) {
      cache_.Fetch(dest, at);
      return;
    }
    const TIndex* entry = item_keys_.Index(item_index_);
    // The flag is taken from the entry, not from the Compression setting, so a store can hold both
    // forms side by side.
    if (entry->Flags & ifCompressed) {
      if (!ExpandItem(ReadDataAt(*entry), dest)) throw IoFailure{-1};
    } else {
      ReadDataInto(*entry, dest);  // reuses the caller's buffer
    }
    cache_.Store(*dest, key);
  } catch (...) {
    dest->clear();
    // Whatever went wrong, the caller sees this one error and an empty dest.
    RaiseIndexError(kTextNotValid);
  }
}

bool TZDB::FindKey(const TKey& key) {
  int index = 0;
  if (!item_keys_.Find(StoredKey(key), &index)) return false;
  // The active filter is not consulted, so a key that does not pass it can still become current.
  GoToIndex(index);
  Fire(OnFound);
  return true;
}

TKey TZDB::KeyAtIndex(int index) {
  if (count_ == 0) {
    DoWarnNoData();
    return TKey();
  }
  // The index is not checked here and must lie in 0..Count-1.
  return item_keys_.Keys(index);
}

bool TZDB::IsCompressed(int index) const {
  return (item_keys_.Index(index)->Flags & ifCompressed) != 0;
}

// ---- Admin items -------------------------------------------------------------

void TZDB::AdminAdd(const void* buffer, std::int32_t size, const TKey& key) {
  RequireFile();
  if (read_only_) {
    DoWarnReadOnly();
    return;
  }
  const std::int64_t end = DataEnd(size, kTextNotValid, false);
  TIndex* entry = new (std::nothrow) TIndex;
  if (entry == nullptr) RaiseIndexError(kTextNoMemoryIndex);
  entry->Position = static_cast<std::int32_t>(end);
  entry->Size = size;
  entry->Flags = ifAdminItem;
  int index = 0;
  try {
    index = admin_keys_.Add(StoredKey(key), entry);
  } catch (const EZDBListError&) {
    delete entry;
    RaiseIndexError(kTextDuplicate);
  }
  try {
    WriteDataAt(end, std::string_view(static_cast<const char*>(buffer),
                                      static_cast<std::size_t>(size)),
                kTextCannotExtend, true);
  } catch (...) {
    admin_keys_.Delete(index);
    delete entry;
    throw;
  }
  admin_index_ = index;
  MarkIndexChanged();
}

void TZDB::AdminChange(const void* buffer, std::int32_t size) {
  RequireFile();
  if (admin_keys_.Count() == 0) {
    DoWarnNoData();
    return;
  }
  if (read_only_) {
    DoWarnReadOnly();
    return;
  }
  const std::string_view bytes(static_cast<const char*>(buffer),
                               static_cast<std::size_t>(size));
  TIndex* entry = admin_keys_.Index(admin_index_);
  if (entry->Size >= size) {
    OverwriteInPlace(*entry, bytes);
    entry->Size = size;
  } else {
    const std::int64_t end = DataEnd(size, kTextCannotExtend, false);
    WriteDataAt(end, bytes, kTextCannotExtend, false);
    entry->Position = static_cast<std::int32_t>(end);
    entry->Size = size;
  }
  MarkIndexChanged();
}

void TZDB::AdminDelete(const TKey& key) {
  RequireFile();
  if (read_only_) {
    DoWarnReadOnly();
    return;
  }
  if (!AdminFind(key)) {
    throw EZDBBadKey(FormatText("The key '%s' does not exist", key));
  }
  delete admin_keys_.Index(admin_index_);
  admin_keys_.Delete(admin_index_);
  if (admin_index_ > 0) --admin_index_;
  MarkIndexChanged();
}

void TZDB::AdminDeletePrefix(std::string_view prefix) {
  std::vector<std::string> keys;
  AdminList(&keys, prefix);
  // The keys were copied out beforehand because each deletion shifts the positions; AdminDelete
  // looks every key up anew.
  for (const std::string& k : keys) AdminDelete(k);
}

bool TZDB::AdminFind(const TKey& key) {
  int index = 0;
  if (!admin_keys_.Find(StoredKey(key), &index)) return false;
  // Only a hit moves the current admin item. Size and content are then read through admin_index_,
  // so no other admin lookup may come in between.
  admin_index_ = index;
  return true;
}

std::int32_t TZDB::AdminSize() {
  if (admin_keys_.Count() == 0) {
    DoWarnNoData();
    return 0;
  }
  return admin_keys_.Index(admin_index_)->Size;
}

void TZDB::AdminRead(void* buffer) {
  RequireFile();
  if (admin_keys_.Count() == 0) {
    DoWarnNoData();
    return;
  }
  try {
    const std::string bytes = ReadDataAt(*admin_keys_.Index(admin_index_));
    // The buffer must have room for AdminSize bytes; its length is not known here.
    std::memcpy(buffer, bytes.data(), bytes.size());
  } catch (...) {
    RaiseIndexError(kTextNotValid);
  }
}

bool TZDB::AdminAsBoolean(const TKey& key) {
  if (!AdminFind(key)) {
    throw EZDBBadKey(FormatText("The key '%s' does not exist", key));
  }
  // The size is tested before reading because AdminRead copies the whole item and b holds a single
  // byte. Of the one-byte values only 1 is true.
  if (AdminSize() != 1) return false;
  unsigned char b = 0;
  AdminRead(&b);
  return b == 1;
}

std::string TZDB::AdminAsString(const TKey& key) {
  if (!AdminFind(key)) {
    throw EZDBBadKey(FormatText("The key '%s' does not exist", key));
  }
  const std::int32_t size = AdminSize();
  if (size <= 0) return std::string();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  AdminRead(bytes.data());
  // Cuts off the NUL that AdminSetString appends; bytes without a NUL are returned whole.
  return bytes.substr(0, bytes.find('\0'));
}

void TZDB::AdminSetString(const TKey& key, std::string_view text) {
  std::string value(text);
  // The terminator counts as content: "ab" takes 3 bytes and an empty text takes 1.
  value.push_back('\0');
  const std::int32_t size = static_cast<std::int32_t>(value.size());
  if (AdminFind(key)) {
    AdminChange(value.data(), size);
  } else {
    AdminAdd(value.data(), size, key);
  }
}

int TZDB::AdminList(std::vector<std::string>* list, std::string_view prefix) {
  list->clear();
  for (int i = 0; i < admin_keys_.Count(); ++i) {
    const std::string& k = admin_keys_.Keys(i);
    // The prefix is compared byte by byte, whatever the case sensitivity of the list. An empty
    // prefix lists every admin key.
    if (k.size() >= prefix.size() && k.compare(0, prefix.size(), prefix) == 0) {
      list->push_back(k);
    }
  }
  return static_cast<int>(list->size());
}

}  // namespace store

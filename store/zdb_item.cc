/*
 * Joins a row of byte fields into one stored item and splits it again. Moves run the base store's
 * step first and then FetchFields; DoPost runs StoreFields, which asks OnKey for the key and
 * replaces, adds or re-keys the record. Bytes are matched to fields by position alone, so the
 * field list must have the order the item was written with.
 */
#include "store/zdb_item.h"

#include <algorithm>

namespace store {

namespace {

constexpr char kTextNoKeyHandler[] = "Cannot store data unless an OnKey handler is assigned";
constexpr std::size_t kMaxKeyLength = 255;

}  // namespace

void AppendInt32LE(std::string& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  const char bytes[4] = {static_cast<char>(u), static_cast<char>(u >> 8),
                         static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
  out.append(bytes, 4);
}

std::int32_t Int32LEAt(std::string_view s, std::size_t pos) {
  // Unsigned bytes keep values from 128 up from spreading their sign into the higher bytes.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + pos);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                   (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24));
}

TZDBItem::TZDBItem(FileSystem* fs) : TZDB(fs) {}

// The fields go before the store closes its file; nothing of the store's
// closing reads them.
TZDBItem::~TZDBItem() = default;

void TZDBItem::AddField(const std::string& name, std::uint8_t type_code) {
  fields_.push_back(NamedField{name, TFieldInfo{std::string(), type_code}});
}

void TZDBItem::ClearFields() {
  for (auto& f : fields_) f.info.stream.clear();
}

void TZDBItem::FetchFields() {
  if (Count() <= 0) return;
  buffer_.clear();
  GetItem(&buffer_);
  std::size_t pos = 0;
  for (auto& f : fields_) {
    f.info.stream.clear();
    // pos never passes the buffer's end, so this unsigned subtraction cannot wrap.
    if (buffer_.size() - pos < 4) {
      buffer_.clear();
      throw EReadError();
    }
    const std::int32_t len = Int32LEAt(buffer_, pos);
    pos += 4;
    if (len <= 0) continue;
    const std::size_t want = static_cast<std::size_t>(len);
    const std::size_t have = std::min(want, buffer_.size() - pos);
    f.info.stream.assign(buffer_, pos, have);
    pos += have;
    if (have < want) {
      buffer_.clear();
      throw EReadError();
    }
  }
  buffer_.clear();
}

void TZDBItem::StoreFields() {
  buffer_.clear();
  // Fields "ab" and "" give 02 00 00 00 61 62 00 00 00 00, ten bytes.
  for (const auto& f : fields_) {
    AppendInt32LE(buffer_, static_cast<std::int32_t>(f.info.stream.size()));
    buffer_ += f.info.stream;
  }
  if (!OnKey) throw EZDBKeyError(kTextNoKeyHandler);
  TKey key;
  OnKey(*this, key);
  // Cut before the lookup, so that FindKey and AddItem see the same key.
  if (key.size() > kMaxKeyLength) key.resize(kMaxKeyLength);

  if (FindKey(key)) {
    ChangeItem(buffer_);
  } else if (!Inserting()) {
    MoveEditedRecord(key);
  } else {
    AddItem(buffer_, key);
  }
  buffer_.clear();
}

void TZDBItem::MoveEditedRecord(const TKey& key) {
  const int before = Count();
  const int old_index = ItemIndex();
  const TKey old_key = before > 0 ? KeyAtIndex(old_index) : TKey();

  AddItem(buffer_, key);
  // Nothing was being edited, or the add was refused with a handled
  // read-only warning: there is nothing to remove.
  if (before == 0 || Count() == before) return;

  // The add shifted the old record when it went in before it.
  const int new_index = ItemIndex();
  // Old record at 3: a new one at 1 pushes it to 4, a new one at 5 leaves it at 3.
  int old_now = new_index <= old_index ? old_index + 1 : old_index;
  if (old_now >= Count() || KeyAtIndex(old_now) != old_key) {
    if (!FindKey(old_key)) return;
    old_now = ItemIndex();
  }
  GoToIndex(old_now);
  // The base version is called because the override would refill the fields from another record.
  TZDB::DeleteItem();
  // Removing a record below the new one lowers its index: old 2, new 5 ends at 4.
  GoToIndex(new_index < old_now ? new_index : new_index - 1);
}

void TZDBItem::DoCancel() {
  TZDB::DoCancel();
  if (FileAssigned()) FetchFields();
}

void TZDBItem::DeleteItem() {
  if (!FileAssigned()) return;
  TZDB::DeleteItem();
  // FetchFields does nothing in an empty file, so the deleted record's bytes are cleared here.
  if (Count() > 0) {
    FetchFields();
  } else {
    ClearFields();
  }
}

void TZDBItem::DoEdit() { TZDB::DoEdit(); }

void TZDBItem::DoInsert() {
  TZDB::DoInsert();
  ClearFields();
}

void TZDBItem::DoPost() {
  if (!FileAssigned() || !(Editing() || Inserting())) return;
  // StoreFields picks its path by Inserting(), so it runs before the base step, which a failed
  // store never reaches.
  StoreFields();
  TZDB::DoPost();
}

void TZDBItem::First() {
  if (!FileAssigned()) return;
  TZDB::First();
  FetchFields();
}

void TZDBItem::Last() {
  if (!FileAssigned()) return;
  TZDB::Last();
  FetchFields();
}

void TZDBItem::Next() {
  if (!FileAssigned()) return;
  TZDB::Next();
  FetchFields();
}

void TZDBItem::Prev() {
  if (!FileAssigned()) return;
  TZDB::Prev();
  FetchFields();
}

void TZDBItem::Refresh() {
  if (FileAssigned()) FetchFields();
}

}  // namespace store

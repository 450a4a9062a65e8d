// TZDBItem: a record store whose items are records of named fields.
//
// An item is the fields in field-list order, each a 32-bit little-endian
// signed length L and L bytes; no count, no names, no key (the key lives in
// the index). A record of n empty fields is 4n zero bytes. Every successful
// move splits the current item into the fields; Post joins the fields and
// stores them under the key that OnKey supplies.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/zdb.h"

namespace store {

// Supplies the key under which a record is stored.
using TKeyEvent = std::function<void(TZDB& sender, TKey& key)>;

// The platform's stream read error: an item holds fewer bytes than its
// fields need. Text "Stream read error".
class EReadError : public std::runtime_error {
 public:
  EReadError() : std::runtime_error("Stream read error") {}
};

// The 32-bit little-endian signed integers of the item and field formats.
void AppendInt32LE(std::string& out, std::int32_t v);
// The integer at s[pos, pos + 4); the caller guarantees the four bytes.
std::int32_t Int32LEAt(std::string_view s, std::size_t pos);

// One field: its current bytes and the type code given when it was added
// (the item gives the code no meaning; the panel view describes its control
// with it).
struct TFieldInfo {
  std::string stream;
  std::uint8_t type_code = 0;
};

class TZDBItem : public TZDB {
 public:
  explicit TZDBItem(FileSystem* fs = nullptr);
  ~TZDBItem() override;

  // Appends an empty field; two fields may bear the same name.
  void AddField(const std::string& name, std::uint8_t type_code);
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  const std::string& FieldName(int i) const { return fields_[i].name; }
  // The field's bytes; callers fill them before Post and read them after a
  // move. i in 0..FieldCount()-1.
  TFieldInfo& Field(int i) { return fields_[i].info; }
  const TFieldInfo& Field(int i) const { return fields_[i].info; }

  // Empties every field.
  virtual void ClearFields();
  // Splits the current item into the fields. Nothing happens in a file
  // without items. An item shorter than the fields need raises EReadError;
  // the fields before the failing one then hold the new item's bytes, the
  // failing one what could be read, the later ones their earlier contents.
  // Bytes beyond the last field are ignored.
  virtual void FetchFields();
  // Joins the fields into an item and stores it under the key from OnKey:
  // replaces the item of that key if there is one; otherwise adds it, and
  // when an existing record was being edited under another key, deletes
  // that record afterwards (so a failed add loses nothing). Without OnKey:
  // EZDBKeyError "Cannot store data unless an OnKey handler is assigned",
  // before the file is touched.
  virtual void StoreFields();

  // Overrides: every move fills the fields, Insert clears them, Post of an
  // edited or inserted record stores them; all do nothing without a file.
  void DoCancel() override;
  void DeleteItem() override;
  void DoEdit() override;
  void DoInsert() override;
  void DoPost() override;
  void First() override;
  void Last() override;
  void Next() override;
  void Prev() override;
  void Refresh() override;

  TKeyEvent OnKey;
  // Kept with the component; no operation of the store reads them.
  std::string DateTimeFormatStr = "c";
  std::string RealFormatStr;

 protected:
  // Drops every field (the panel view rebuilds its list).
  void ClearFieldList() { fields_.clear(); }

 private:
  struct NamedField {
    std::string name;
    TFieldInfo info;
  };
  // Adds the joined record under `key` and then removes the record that was
  // being edited under its old key.
  void MoveEditedRecord(const TKey& key);

  std::vector<NamedField> fields_;
  std::string buffer_;  // the item being built or split; reused
};

}  // namespace store

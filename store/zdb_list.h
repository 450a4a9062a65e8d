// Key lists of the record store: a paged pointer list, a sorted string list
// on it, and the list of index entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/zdb_errors.h"

namespace store {

// Flags of an index entry.
inline constexpr std::int32_t ifAdminItem = 1;
inline constexpr std::int32_t ifCompressed = 2;

// The index entry of one item: where its stored bytes lie in the data part.
struct TIndex {
  std::int32_t Position = 0;
  std::int32_t Size = 0;
  std::int32_t Flags = 0;
};

// A growable array of pointer slots laid out as a directory of 2^r pages of
// 2^r slots each, so an insertion or deletion shifts slots within one page
// and carries one slot across each later page. Capacity is always 4^r.
class TZDBList {
 public:
  TZDBList();
  ~TZDBList();
  TZDBList(const TZDBList&) = delete;
  TZDBList& operator=(const TZDBList&) = delete;

  // Index arguments are not checked: 0..Count()-1 (0..Count() for Insert).
  void* Get(int index) const {
    return directory_[index >> shift_][index & page_mask_];
  }
  void Put(int index, void* p) {
    directory_[index >> shift_][index & page_mask_] = p;
  }
  // Raise EZDBListError when memory or capacity runs out; the list is then
  // unchanged.
  void Insert(int index, void* p);
  void Delete(int index);
  void Exchange(int index1, int index2);
  // Releases every page; Count 0, capacity back to 4.
  void Clear();
  // Lays the list out for the smallest 4^r (r >= 1) above `n`. Raises
  // EZDBListError "The list index is out of bounds" when that is below
  // Count or beyond 4^13 slots; the list is then unchanged.
  void SetCapacity(int n);
  void Grow() { SetCapacity(capacity_ + 1); }

  int Count() const { return count_; }
  int Capacity() const { return capacity_; }
  int Pages() const { return pages_; }

 private:
  void AddPage();
  void ReleaseLastPage();

  void*** directory_ = nullptr;  // 2^shift_ page pointers
  int capacity_ = 0;
  int count_ = 0;
  int page_mask_ = 0;
  int page_slots_ = 0;
  int shift_ = 0;
  int pages_ = 0;
};

// Entries of (key, object) on a TZDBList, optionally sorted and searched by
// binary search. The list owns the key copies, never the objects.
class TZDBStringList {
 public:
  TZDBStringList() = default;
  ~TZDBStringList();
  TZDBStringList(const TZDBStringList&) = delete;
  TZDBStringList& operator=(const TZDBStringList&) = delete;

  // Appends (unsorted) or inserts at the sorted position and returns the
  // index. In a sorted list a key already present raises EZDBListError
  // "Duplicate keys are not allowed" and adds nothing.
  int Add(std::string_view key, void* obj);
  // Binary search: true with the match's index, or false with the index at
  // which `key` would be inserted.
  bool Find(std::string_view key, int* index) const;
  // Removes entry `index` (its object is not released).
  void Delete(int index);
  void Clear();
  void SetCapacity(int n) { list_.SetCapacity(n); }
  // Reverses the entries and marks the list sorted (nothing when sorted).
  void ReverseAndMarkSorted();

  const std::string& Keys(int index) const { return EntryAt(index)->key; }
  void* Objects(int index) const { return EntryAt(index)->obj; }
  void SetObject(int index, void* obj) { EntryAt(index)->obj = obj; }
  int Count() const { return list_.Count(); }
  int Capacity() const { return list_.Capacity(); }

  bool Sorted() const { return sorted_; }
  // Stores the flag only; never reorders.
  void SetSorted(bool v) { sorted_ = v; }
  bool CaseSensitive() const { return case_sensitive_; }
  // On a non-empty list turning case sensitivity off deletes every entry
  // whose key equals the one before it ignoring case (the first stays).
  void SetCaseSensitive(bool v);
  int Compare(std::string_view a, std::string_view b) const;

 protected:
  struct Entry {
    std::string key;
    void* obj;
  };
  Entry* EntryAt(int index) const {
    return static_cast<Entry*>(list_.Get(index));
  }
  // Inserts an entry at `index` (no duplicate check).
  void InsertAt(int index, std::string_view key, void* obj);

 private:
  TZDBList list_;
  bool sorted_ = false;
  bool case_sensitive_ = false;
};

// A TZDBStringList whose objects are TIndex entries that it owns.
class TIndexList : public TZDBStringList {
 public:
  TIndexList() { SetSorted(true); }
  ~TIndexList() { EmptyAndClear(); }
  // Releases every TIndex and entry, last first.
  void EmptyAndClear();
  TIndex* Index(int i) const { return static_cast<TIndex*>(Objects(i)); }
};

}  // namespace store

// The item cache: copies of the most recently stored or read items, keyed
// by the item's key as the index holds it, within a byte budget; the least
// recently used entry is evicted first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/zdb_list.h"

namespace store {

class TCacheList : public TZDBStringList {
 public:
  TCacheList();
  ~TCacheList();

  // Caches a copy of `item` under `key`. Nothing happens (no counter moves)
  // when the item is not smaller than the budget, when memory is short, or
  // when the key is cached already (the old copy stays).
  void Store(std::string_view item, std::string_view key);
  // Appends the cached copy at list index `index` to `dest`; counts a hit.
  void Fetch(std::string* dest, int index);
  // Drops the entry of `key`, if cached; no counter changes.
  void Remove(std::string_view key);
  // Drops every entry; zeroes the used bytes, counters and stamps.
  void Clear();
  // Drops the entry with the smallest stamp (first in key order on a tie).
  void EvictOldest();
  void ResetCounters() { hits_ = 0; accesses_ = 0; }
  // Clear, then the new budget applies.
  void SetBudget(std::int32_t bytes);
  // Hit percentage, rounded half to even; 0 without accesses.
  std::int32_t Frequency() const;

  std::int32_t Budget() const { return budget_; }
  std::int32_t UsedBytes() const { return used_bytes_; }
  std::int32_t Hits() const { return hits_; }
  std::int32_t Accesses() const { return accesses_; }

 private:
  struct TCache {
    std::int32_t Stamp;
    std::string Data;
    const std::string* key = nullptr;  // the list entry's own key
    TCache* older = nullptr;           // neighbours in stamp order
    TCache* newer = nullptr;
  };
  TCache* CacheAt(int index) const {
    return static_cast<TCache*>(Objects(index));
  }
  void DropAt(int index);
  void Unlink(TCache* c);
  void LinkNewest(TCache* c);

  std::int32_t accesses_ = 0;
  std::int32_t used_bytes_ = 0;
  std::int32_t budget_ = 65536;
  std::int32_t stamp_counter_ = 0;
  std::int32_t hits_ = 0;
  // The entries chained in stamp order, so the least recently used one is
  // found at once: a new or fetched entry takes the highest stamp yet and
  // goes to the newest end. Stamps are unique, so this agrees with a scan
  // in key order.
  TCache* oldest_ = nullptr;
  TCache* newest_ = nullptr;
};

}  // namespace store

// The item cache: copies of the most recently stored or read items, keyed
// by the item's key as the index holds it (exact bytes), within a byte
// budget; the least recently used entry is evicted first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace store {

class TCacheList {
 public:
  TCacheList() = default;
  ~TCacheList() = default;
  TCacheList(const TCacheList&) = delete;
  TCacheList& operator=(const TCacheList&) = delete;

  // Caches a copy of `item` under `key`. Nothing happens (no counter moves)
  // when the item is not smaller than the budget, when memory is short, or
  // when the key is cached already (the old copy stays).
  void Store(std::string_view item, std::string_view key);
  // True when `key` is cached, with the entry's handle for Fetch in
  // `*index` (valid until the cache next changes); no counter changes.
  bool Find(std::string_view key, int* index) const;
  // Appends the cached copy with handle `index` to `dest`; counts a hit.
  void Fetch(std::string* dest, int index);
  // Drops the entry of `key`, if cached; no counter changes.
  void Remove(std::string_view key);
  // Drops every entry; zeroes the used bytes, counters and stamps.
  void Clear();
  // Drops the least recently stored or fetched entry.
  void EvictOldest();
  void ResetCounters() { hits_ = 0; accesses_ = 0; }
  // Clear, then the new budget applies.
  void SetBudget(std::int32_t bytes);
  // Hit percentage, rounded half to even; 0 without accesses.
  std::int32_t Frequency() const;

  int Count() const { return static_cast<int>(entries_.size()); }
  std::int32_t Budget() const { return budget_; }
  std::int32_t UsedBytes() const { return used_bytes_; }
  std::int32_t Hits() const { return hits_; }
  std::int32_t Accesses() const { return accesses_; }

 private:
  struct TCache {
    std::int32_t Stamp = 0;
    std::string Data;
    int slot = -1;                     // this entry's handle
    const std::string* key = nullptr;  // the map's own copy of the key
    TCache* older = nullptr;           // neighbours in stamp order
    TCache* newer = nullptr;
  };
  // Looks keys up as string_views, without making a string per lookup.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view k) const {
      return std::hash<std::string_view>{}(k);
    }
  };
  using Map =
      std::unordered_map<std::string, TCache, KeyHash, std::equal_to<>>;
  void Drop(Map::iterator it);
  void Unlink(TCache* c);
  void LinkNewest(TCache* c);

  std::int32_t accesses_ = 0;
  std::int32_t used_bytes_ = 0;
  std::int32_t budget_ = 65536;
  std::int32_t stamp_counter_ = 0;
  std::int32_t hits_ = 0;
  Map entries_;  // nodes never move, so the pointers below stay valid
  Map::node_type spare_;  // the last dropped entry's node, or empty
  // Handles: slot i holds the entry whose `slot` is i, or null when free.
  std::vector<TCache*> slots_;
  std::vector<int> free_slots_;
  // The entries chained in stamp order, so the least recently used one is
  // found at once: a new or fetched entry takes the highest stamp yet and
  // goes to the newest end.
  TCache* oldest_ = nullptr;
  TCache* newest_ = nullptr;
};

}  // namespace store

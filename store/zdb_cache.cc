#include "store/zdb_cache.h"

#include <cmath>
#include <new>

namespace store {

TCacheList::TCacheList() {
  SetSorted(true);
  SetCaseSensitive(true);
}

TCacheList::~TCacheList() { Clear(); }

void TCacheList::DropAt(int index) {
  TCache* c = CacheAt(index);
  used_bytes_ -= static_cast<std::int32_t>(c->Data.size());
  by_stamp_.erase(c->Stamp);
  delete c;
  Delete(index);
}

void TCacheList::Store(std::string_view item, std::string_view key) {
  const std::int64_t n = static_cast<std::int64_t>(item.size());
  if (n >= budget_) return;
  while (n + used_bytes_ > budget_) EvictOldest();
  TCache* c = nullptr;
  try {
    c = new TCache{stamp_counter_ + 1, std::string(item)};
  } catch (const std::bad_alloc&) {
    return;
  }
  ++stamp_counter_;
  int index = 0;
  if (Find(key, &index)) {
    delete c;
    return;
  }
  try {
    by_stamp_.emplace(c->Stamp, std::string(key));
  } catch (const std::bad_alloc&) {
    delete c;
    return;
  }
  try {
    InsertAt(index, key, c);
  } catch (const EZDBError&) {
    by_stamp_.erase(c->Stamp);
    delete c;
    return;
  }
  used_bytes_ += static_cast<std::int32_t>(n);
  ++accesses_;
}

void TCacheList::Fetch(std::string* dest, int index) {
  TCache* c = CacheAt(index);
  dest->append(c->Data);
  auto node = by_stamp_.extract(c->Stamp);
  c->Stamp = ++stamp_counter_;
  node.key() = c->Stamp;
  by_stamp_.insert(std::move(node));
  ++hits_;
  ++accesses_;
}

void TCacheList::Remove(std::string_view key) {
  int index = 0;
  if (Find(key, &index)) DropAt(index);
}

void TCacheList::Clear() {
  for (int i = Count() - 1; i >= 0; --i) {
    delete CacheAt(i);
    Delete(i);
  }
  by_stamp_.clear();
  used_bytes_ = 0;
  accesses_ = 0;
  hits_ = 0;
  stamp_counter_ = 0;
}

void TCacheList::EvictOldest() {
  if (by_stamp_.empty()) return;
  int index = 0;
  if (Find(by_stamp_.begin()->second, &index)) {
    DropAt(index);
  } else {
    by_stamp_.erase(by_stamp_.begin());
  }
}

void TCacheList::SetBudget(std::int32_t bytes) {
  Clear();
  budget_ = bytes;
}

std::int32_t TCacheList::Frequency() const {
  if (accesses_ == 0) return 0;
  return static_cast<std::int32_t>(
      std::nearbyint(hits_ * 100.0 / accesses_));  // default mode: half even
}

}  // namespace store

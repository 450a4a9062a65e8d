#include "store/zdb_cache.h"

#include <cmath>
#include <new>

namespace store {

TCacheList::TCacheList() {
  SetSorted(true);
  SetCaseSensitive(true);
}

TCacheList::~TCacheList() { Clear(); }

void TCacheList::Unlink(TCache* c) {
  (c->older != nullptr ? c->older->newer : oldest_) = c->newer;
  (c->newer != nullptr ? c->newer->older : newest_) = c->older;
  c->older = c->newer = nullptr;
}

void TCacheList::LinkNewest(TCache* c) {
  c->older = newest_;
  c->newer = nullptr;
  (newest_ != nullptr ? newest_->newer : oldest_) = c;
  newest_ = c;
}

void TCacheList::DropAt(int index) {
  TCache* c = CacheAt(index);
  used_bytes_ -= static_cast<std::int32_t>(c->Data.size());
  Unlink(c);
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
    InsertAt(index, key, c);
  } catch (const EZDBError&) {
    delete c;
    return;
  }
  c->key = &Keys(index);
  LinkNewest(c);
  used_bytes_ += static_cast<std::int32_t>(n);
  ++accesses_;
}

void TCacheList::Fetch(std::string* dest, int index) {
  TCache* c = CacheAt(index);
  dest->append(c->Data);
  c->Stamp = ++stamp_counter_;
  Unlink(c);
  LinkNewest(c);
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
  oldest_ = newest_ = nullptr;
  used_bytes_ = 0;
  accesses_ = 0;
  hits_ = 0;
  stamp_counter_ = 0;
}

void TCacheList::EvictOldest() {
  if (oldest_ == nullptr) return;
  int index = 0;
  if (Find(*oldest_->key, &index) && CacheAt(index) == oldest_) {
    DropAt(index);
  } else {
    Unlink(oldest_);  // not in the list: only its place in the order goes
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

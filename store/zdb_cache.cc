/*
 * Keeps item copies in a hash map whose entries are also chained from least to most recently used,
 * so eviction needs no search for the oldest. Store evicts from the old end until the copy fits;
 * Find turns a key into a slot number, and Fetch reads through it and moves the entry to the new
 * end. Single entries leave through Drop, which keeps chain, slots and byte total in step.
 */
#include "store/zdb_cache.h"

#include <cmath>
#include <new>
#include <utility>

namespace store {

// A null neighbour means that c is at that end of the chain, so oldest_ or newest_ moves instead.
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

void TCacheList::Drop(Map::iterator it) {
  TCache* c = &it->second;
  used_bytes_ -= static_cast<std::int32_t>(c->Data.size());
  Unlink(c);
  slots_[static_cast<std::size_t>(c->slot)] = nullptr;
  free_slots_.push_back(c->slot);  // capacity reserved when the slot was made
  spare_ = entries_.extract(it);   // kept for the next Store to fill
  spare_.mapped().older = spare_.mapped().newer = nullptr;
}

void TCacheList::Store(std::string_view item, std::string_view key) {
  const std::int64_t n = static_cast<std::int64_t>(item.size());
  // With a budget of 100, 100 bytes are refused, while 99 bytes evict entries until at most 1 byte
  // is in use.
  if (n >= budget_) return;
  while (n + used_bytes_ > budget_ && oldest_ != nullptr) EvictOldest();
  // The copy goes into the node of the last dropped entry when there is
  // one, reusing its key and data buffers: a walk that evicts one entry per
  // item read then allocates nothing.
  Map::node_type node = std::move(spare_);
  std::string copy;
  try {
    (node.empty() ? copy : node.mapped().Data).assign(item);
  } catch (const std::bad_alloc&) {
    return;
  }
  ++stamp_counter_;
  // A caller with new bytes for a cached key must Remove it first.
  if (entries_.find(key) != entries_.end()) {
    spare_ = std::move(node);
    return;
  }
  int slot = -1;
  try {
    if (free_slots_.empty()) {
      // Room for every slot to be freed, so Drop never allocates.
      free_slots_.reserve(slots_.size() + 1);
      slots_.push_back(nullptr);
      slot = static_cast<int>(slots_.size()) - 1;
    } else {
      slot = free_slots_.back();
      free_slots_.pop_back();
    }
    Map::iterator it;
    if (node.empty()) {
      it = entries_.try_emplace(std::string(key)).first;
      it->second.Data = std::move(copy);
    } else {
      node.key().assign(key);
      it = entries_.insert(std::move(node)).position;
    }
    TCache* c = &it->second;
    c->Stamp = stamp_counter_;
    c->slot = slot;
    c->key = &it->first;
    slots_[static_cast<std::size_t>(slot)] = c;
    LinkNewest(c);
  } catch (const std::bad_alloc&) {
    // slot is still -1 when no slot was obtained; otherwise it goes back within the reserved
    // capacity, before any byte or access was counted.
    if (slot >= 0) free_slots_.push_back(slot);
    return;
  }
  used_bytes_ += static_cast<std::int32_t>(n);
  ++accesses_;
}

bool TCacheList::Find(std::string_view key, int* index) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  *index = it->second.slot;
  return true;
}

void TCacheList::Fetch(std::string* dest, int index) {
  TCache* c = slots_[static_cast<std::size_t>(index)];
  dest->append(c->Data);
  c->Stamp = ++stamp_counter_;
  Unlink(c);
  LinkNewest(c);
  ++hits_;
  ++accesses_;
}

void TCacheList::Remove(std::string_view key) {
  const auto it = entries_.find(key);
  if (it != entries_.end()) Drop(it);
}

void TCacheList::Clear() {
  entries_.clear();
  // The spare's buffers lie outside used_bytes_, so they are released here too.
  spare_ = Map::node_type();
  slots_.clear();
  free_slots_.clear();
  oldest_ = newest_ = nullptr;
  used_bytes_ = 0;
  accesses_ = 0;
  hits_ = 0;
  stamp_counter_ = 0;
}

void TCacheList::EvictOldest() {
  if (oldest_ == nullptr) return;
  Drop(entries_.find(std::string_view(*oldest_->key)));
}

void TCacheList::SetBudget(std::int32_t bytes) {
  Clear();
  budget_ = bytes;
}

std::int32_t TCacheList::Frequency() const {
  if (accesses_ == 0) return 0;
  // Stores count as accesses too: one hit in 8 accesses is 12.5 and gives 12, three give 37.5 and
  // 38.
  return static_cast<std::int32_t>(
      std::nearbyint(hits_ * 100.0 / accesses_));  // default mode: half even
}

}  // namespace store

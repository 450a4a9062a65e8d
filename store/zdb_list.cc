/*
 * Keeps pointers in a directory of pages and builds an ordered key list on top of it. Adding to a
 * sorted list finds the position by binary search, allocates an entry and shifts slots to make
 * room; deleting frees the entry and closes the gap. Growing moves all slots into a new layout
 * with pages twice as wide. The paged list never frees what its slots point to: the string list
 * frees its entries, and emptying the index list frees the objects in them too.
 */
#include "store/zdb_list.h"

#include <cstring>
#include <new>
#include <utility>

#include "store/key_compare.h"

namespace store {

namespace {

constexpr long long kLargestCapacityLimit = 268402689;  // 16383 squared

void*** NewDirectory(int slots) {
  void*** d = new (std::nothrow) void**[slots];
  if (d == nullptr) throw EZDBListError(kTextNoMemory);
  std::memset(d, 0, sizeof(void**) * slots);
  return d;
}

void** NewPage(int slots) { return new (std::nothrow) void*[slots]; }

}  // namespace

TZDBList::TZDBList() { SetCapacity(0); }

TZDBList::~TZDBList() {
  for (int p = 0; p < pages_; ++p) delete[] directory_[p];
  delete[] directory_;
}

void TZDBList::SetCapacity(int n) {
  int r = 1;
  long long b = 4;
  // The capacity must end up strictly above n: n = 3 gives 4, while n = 4 gives r = 2 and 16. Grow
  // relies on this, as it asks for one more than the present capacity.
  while (b <= n) {
    ++r;
    b *= 4;
  }
  if (count_ > b || b > kLargestCapacityLimit) {
    throw EZDBListError(kTextOutOfBounds);
  }
  if (b == capacity_) return;
  const int slots = 1 << r;
  // Only pages in use are allocated: 5 entries with r = 2 need (4 >> 2) + 1 = 2 pages of the 4
  // possible.
  const int new_pages = count_ > 0 ? ((count_ - 1) >> r) + 1 : 0;
  void*** dir = NewDirectory(slots);
  // Every new page is allocated before any old one is released, so a
  // failure leaves the list exactly as it was.
  for (int p = 0; p < new_pages; ++p) {
    dir[p] = NewPage(slots);
    if (dir[p] == nullptr) {
      for (int q = 0; q < p; ++q) delete[] dir[q];
      delete[] dir;
      throw EZDBListError(kTextNoMemory);
    }
  }
  for (int i = 0; i < count_; ++i) {
    dir[i >> r][i & (slots - 1)] = Get(i);
  }
  for (int p = 0; p < pages_; ++p) delete[] directory_[p];
  delete[] directory_;
  directory_ = dir;
  pages_ = new_pages;
  shift_ = r;
  page_slots_ = slots;
  page_mask_ = slots - 1;
  capacity_ = static_cast<int>(b);
}

void TZDBList::AddPage() {
  void** page = NewPage(page_slots_);
  if (page == nullptr) throw EZDBListError(kTextNoMemory);
  directory_[pages_++] = page;
}

void TZDBList::ReleaseLastPage() {
  --pages_;
  delete[] directory_[pages_];
  directory_[pages_] = nullptr;
}

void TZDBList::Insert(int index, void* p) {
  if (count_ == capacity_) Grow();
  // The count is a multiple of the page size exactly when the pages in use are full, or when there
  // are none yet.
  if ((count_ & page_mask_) == 0) AddPage();
  const int target = index >> shift_;
  const std::size_t move_all = sizeof(void*) * (page_slots_ - 1);
  // Runs from the last page down, since each page must take the last slot of the page before it
  // while that slot is still intact. With pages a b c d and e, inserting x at 1 first makes the
  // second page d e, then the first a x b c.
  for (int pg = pages_ - 1; pg > target; --pg) {
    void** page = directory_[pg];
    std::memmove(page + 1, page, move_all);
    page[0] = directory_[pg - 1][page_mask_];
  }
  void** page = directory_[target];
  const int pos = index & page_mask_;
  std::memmove(page + pos + 1, page + pos,
               sizeof(void*) * (page_slots_ - 1 - pos));
  page[pos] = p;
  ++count_;
}

void TZDBList::Delete(int index) {
  const int target = index >> shift_;
  const int pos = index & page_mask_;
  void** page = directory_[target];
  std::memmove(page + pos, page + pos + 1,
               sizeof(void*) * (page_slots_ - 1 - pos));
  for (int pg = target + 1; pg < pages_; ++pg) {
    void** this_page = directory_[pg];
    directory_[pg - 1][page_mask_] = this_page[0];
    std::memmove(this_page, this_page + 1, sizeof(void*) * (page_slots_ - 1));
  }
  --count_;
  // With 4-slot pages, going from 5 entries to 4 gives 3 >> 2 = 0, below the last page number 1,
  // so that page is released.
  if (count_ == 0 || ((count_ - 1) >> shift_) < pages_ - 1) ReleaseLastPage();
}

void TZDBList::Exchange(int index1, int index2) {
  void* a = Get(index1);
  Put(index1, Get(index2));
  Put(index2, a);
}

void TZDBList::Clear() {
  while (pages_ > 0) ReleaseLastPage();
  count_ = 0;
  SetCapacity(0);
}

// ---- TZDBStringList --------------------------------------------------------

TZDBStringList::~TZDBStringList() { Clear(); }

int TZDBStringList::Compare(std::string_view a, std::string_view b) const {
  return CompareKeys(a, b, case_sensitive_);
}

bool TZDBStringList::Find(std::string_view key, int* index) const {
  int lo = 0;
  int hi = Count() - 1;
  bool found = false;
  while (hi >= lo) {
    // In a, c, e a search for d tries c, then e, and ends with lo = 2, the place to insert it. A
    // match sets lo to mid and hi below it, which ends the loop.
    const int mid = static_cast<int>(
        (static_cast<unsigned>(lo) + static_cast<unsigned>(hi)) >> 1);
    const int c = Compare(EntryAt(mid)->key, key);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        lo = mid;
      }
    }
  }
  *index = lo;
  return found;
}

void TZDBStringList::InsertAt(int index, std::string_view key, void* obj) {
  Entry* e = new (std::nothrow) Entry{std::string(key), obj};
  if (e == nullptr) throw EZDBListError(kTextNoMemory);
  try {
    list_.Insert(index, e);
  } catch (...) {
    delete e;
    throw;
  }
}

int TZDBStringList::Add(std::string_view key, void* obj) {
  int index = Count();
  // An unsorted list skips the search, so it appends and accepts duplicates.
  if (sorted_ && Find(key, &index)) throw EZDBListError(kTextDuplicate);
  InsertAt(index, key, obj);
  return index;
}

void TZDBStringList::Delete(int index) {
  delete EntryAt(index);
  list_.Delete(index);
}

void TZDBStringList::Clear() {
  // The entries are freed first, because the pages hold the only pointers to them.
  for (int i = Count() - 1; i >= 0; --i) delete EntryAt(i);
  list_.Clear();
}

void TZDBStringList::SetCaseSensitive(bool v) {
  if (Count() == 0 || v == case_sensitive_) {
    case_sensitive_ = v;
    return;
  }
  case_sensitive_ = v;
  if (v) return;
  // Going downwards keeps the positions still to be compared valid after a deletion.
  for (int i = Count() - 1; i >= 1; --i) {
    if (CompareKeys(EntryAt(i - 1)->key, EntryAt(i)->key, false) == 0) {
      Delete(i);
    }
  }
}

void TZDBStringList::ReverseAndMarkSorted() {
  if (sorted_) return;
  for (int i = 0, j = Count() - 1; i < j; ++i, --j) list_.Exchange(i, j);
  sorted_ = true;
}

// ---- TIndexList ------------------------------------------------------------

void TIndexList::EmptyAndClear() {
  for (int i = Count() - 1; i >= 0; --i) {
    // The object goes first; Delete frees the entry that holds its pointer.
    delete Index(i);
    Delete(i);
  }
}

}  // namespace store

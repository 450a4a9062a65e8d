// TZDB: navigation, Bof and Eof, the edit states, warnings and the linked
// navigator's buttons.
#include "store/key_filter.h"
#include "store/zdb.h"

namespace store {

void TZDB::GoToIndex(int index) {
  if (count_ == 0) {
    DoWarnNoData();
    return;
  }
  if (index < 0 || index > count_ - 1) {
    DoWarnOutOfBounds();
    return;
  }
  item_index_ = index;
  key_ = item_keys_.Keys(index);  // assigned in place: no new string per move
  // Fires even when the index was already the current one.
  Fire(OnNavigate);
}

bool TZDB::KeyMatcher(std::string_view key) const {
  if (!filter_active_) return true;
  return use_grep_match_ ? GrepMatch(key, filter_, CaseSensitive())
                         : WildcardMatch(key, filter_, CaseSensitive());
}

bool TZDB::Passes(int index) const {
  return !filter_active_ || KeyMatcher(item_keys_.Keys(index));
}

int TZDB::NearestPassing(int from, int step) const {
  // A start outside the list gives -1 just like a search without a match, so callers may pass
  // item_index_ + 1 or - 1 unchecked.
  for (int i = from; i >= 0 && i < count_; i += step) {
    if (Passes(i)) return i;
  }
  return -1;
}

void TZDB::First() {
  bof_ = true;
  eof_ = false;
  int target = 0;
  if (filter_active_) {
    target = NearestPassing(0, 1);
    // No item passes: count_ lies one past the last index, so GoToIndex warns instead of moving.
    // Last gets the same effect from -1.
    if (target < 0) target = count_;
  }
  GoToIndex(target);
  UpdateBofEof();
}

void TZDB::Last() {
  bof_ = false;
  eof_ = true;
  GoToIndex(filter_active_ ? NearestPassing(count_ - 1, -1) : count_ - 1);
  UpdateBofEof();
}

void TZDB::Next() { Step(1); }

void TZDB::Prev() { Step(-1); }

void TZDB::Step(int step) {
  bof_ = false;
  eof_ = false;
  // The search starts beside the current item, so the item itself is never the result. On an empty
  // store this finds nothing and no warning is given.
  const int target = NearestPassing(item_index_ + step, step);
  if (target < 0) {
    (step > 0 ? eof_ : bof_) = true;  // no move, no warning
  } else {
    GoToIndex(target);
  }
  UpdateBofEof();
}

void TZDB::UpdateBofEof() {
  // Without a filter both flags follow from the position alone, overriding what the caller set: a
  // single item gives both true, an empty store both false.
  if (!filter_active_) {
    bof_ = count_ > 0 && item_index_ == 0;
    eof_ = count_ > 0 && item_index_ + 1 == count_;
  } else if (aggressive_update_) {
    // This branch only sets flags; First, Last and Step clear them before moving. Each search may
    // run to the end of the list, as it tests keys until one passes.
    if (NearestPassing(item_index_ - 1, -1) < 0) bof_ = true;
    if (NearestPassing(item_index_ + 1, 1) < 0) eof_ = true;
  }
  if (linked_navigator_ != nullptr) UpdateNavigator();
}

void TZDB::SetFilter(const TKey& v) {
  // The current item stays current even if it does not pass; the filter takes effect with the next
  // move.
  filter_ = v.substr(0, 255);
  filter_active_ = !filter_.empty();
}

void TZDB::SetReadOnly(bool v) {
  if (v == read_only_) return;
  read_only_ = v;
  UpdateBofEof();
}

void TZDB::SetFileAssigned(bool v) {
  if (v == file_assigned_) return;
  file_assigned_ = v;
  UpdateBofEof();
}

// ---- Edit states -------------------------------------------------------------

void TZDB::Insert() {
  Fire(BeforeInsert);
  // If this throws, the After event does not fire; Post and Delete behave the same way.
  DoInsert();
  Fire(AfterInsert);
}

void TZDB::Post() {
  Fire(BeforePost);
  DoPost();
  Fire(AfterPost);
}

void TZDB::Delete() {
  Fire(BeforeDelete);
  DeleteItem();
  Fire(AfterDelete);
}

void TZDB::DoInsert() {
  inserting_ = true;
  UpdateBofEof();
}

void TZDB::DoEdit() {
  editing_ = true;
  UpdateBofEof();
}

void TZDB::DoPost() {
  // With auto_edit_ on, an edit state once set survives posting, so Post and Cancel stay enabled
  // in the navigator.
  if (!auto_edit_) editing_ = false;
  inserting_ = false;
  UpdateBofEof();
}

void TZDB::DoCancel() { DoPost(); }

// ---- Warnings ----------------------------------------------------------------

void TZDB::DoWarnReadOnly() {
  if (WarnReadOnly) {
    // With a handler assigned the warning returns normally, so every caller must leave by itself
    // after it; without one the exception ends the operation.
    WarnReadOnly(*this);
    return;
  }
  throw EZDBReadOnly(FormatText("%s is marked as read-only", file_name_));
}

void TZDB::DoWarnNoData() {
  if (WarnNoData) {
    WarnNoData(*this);
    return;
  }
  throw EZDBNoData(FormatText("File %s is empty", file_name_));
}

void TZDB::DoWarnOutOfBounds() {
  if (WarnOutOfBounds) {
    WarnOutOfBounds(*this);
    return;
  }
  throw EZDBOutOfBounds(kTextOutOfBounds);
}

// ---- Linked navigator ----------------------------------------------------------

void TZDB::SetLinkedNavigator(TZDBNavigator* nav) {
  linked_navigator_ = nav;
  if (nav != nullptr) {
    nav->Store = this;
    UpdateNavigator();
  }
}

void TZDB::Notification(const void* component, TOperation operation) {
  if (operation == opRemove && component != nullptr &&
      component == linked_navigator_) {
    // Only forgets the pointer; the navigator being removed is not touched.
    linked_navigator_ = nullptr;
  }
}

void TZDB::UpdateNavigator() {
  TZDBNavigator* nav = linked_navigator_;
  if (nav == nullptr || nav->Store == nullptr) return;
  if (!file_assigned_) {
    // Without a file not even Refresh is offered.
    for (bool& b : nav->Enabled) b = false;
    return;
  }
  const bool writable = !read_only_;
  const bool editing = editing_ || inserting_;
  nav->Enabled[nbFirst] = !bof_;
  nav->Enabled[nbPrev] = !bof_;
  nav->Enabled[nbNext] = !eof_;
  nav->Enabled[nbLast] = !eof_;
  nav->Enabled[nbInsert] = writable && !inserting_;
  nav->Enabled[nbDelete] = writable && count_ >= 1;
  // Edit needs an existing item, while Insert above is also offered on an empty store.
  nav->Enabled[nbEdit] = writable && !editing_ && !inserting_ && count_ >= 1;
  nav->Enabled[nbPost] = editing;
  nav->Enabled[nbCancel] = editing;
  nav->Enabled[nbRefresh] = true;
}

}  // namespace store

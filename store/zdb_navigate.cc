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
  key_ = KeyAtIndex(index);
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

void TZDB::First() {
  bof_ = true;
  eof_ = false;
  int target = 0;
  if (filter_active_) {
    target = count_;
    for (int i = 0; i < count_; ++i) {
      if (Passes(i)) {
        target = i;
        break;
      }
    }
  }
  GoToIndex(target);
  UpdateBofEof();
}

void TZDB::Last() {
  bof_ = false;
  eof_ = true;
  int target = count_ - 1;
  if (filter_active_) {
    target = -1;
    for (int i = count_ - 1; i >= 0; --i) {
      if (Passes(i)) {
        target = i;
        break;
      }
    }
  }
  GoToIndex(target);
  UpdateBofEof();
}

void TZDB::Next() {
  bof_ = false;
  eof_ = false;
  int target = -1;
  for (int i = item_index_ + 1; i < count_; ++i) {
    if (Passes(i)) {
      target = i;
      break;
    }
  }
  if (target < 0) {
    eof_ = true;
    bof_ = false;
  } else {
    GoToIndex(target);
  }
  UpdateBofEof();
}

void TZDB::Prev() {
  bof_ = false;
  eof_ = false;
  int target = -1;
  for (int i = item_index_ - 1; i >= 0 && i < count_; --i) {
    if (Passes(i)) {
      target = i;
      break;
    }
  }
  if (target < 0) {
    bof_ = true;
    eof_ = false;
  } else {
    GoToIndex(target);
  }
  UpdateBofEof();
}

void TZDB::UpdateBofEof() {
  if (!filter_active_) {
    bof_ = count_ > 0 && item_index_ == 0;
    eof_ = count_ > 0 && item_index_ + 1 == count_;
  } else if (aggressive_update_) {
    bool before = false;
    for (int i = item_index_ - 1; i >= 0 && !before; --i) before = Passes(i);
    bool after = false;
    for (int i = item_index_ + 1; i < count_ && !after; ++i) after = Passes(i);
    if (!before) bof_ = true;
    if (!after) eof_ = true;
  }
  if (linked_navigator_ != nullptr) UpdateNavigator();
}

void TZDB::SetFilter(const TKey& v) {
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
  if (!auto_edit_) editing_ = false;
  inserting_ = false;
  UpdateBofEof();
}

void TZDB::DoCancel() { DoPost(); }

// ---- Warnings ----------------------------------------------------------------

void TZDB::DoWarnReadOnly() {
  if (WarnReadOnly) {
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
    linked_navigator_ = nullptr;
  }
}

void TZDB::UpdateNavigator() {
  TZDBNavigator* nav = linked_navigator_;
  if (nav == nullptr || nav->Store == nullptr) return;
  if (!file_assigned_) {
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
  nav->Enabled[nbEdit] = writable && !editing_ && !inserting_ && count_ >= 1;
  nav->Enabled[nbPost] = editing;
  nav->Enabled[nbCancel] = editing;
  nav->Enabled[nbRefresh] = true;
}

}  // namespace store

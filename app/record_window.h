// TRecordWindow: the pattern of the three record windows (send queue,
// incoming calls, sent e-mail log). Each shows one record file as a table
// and lets the operator view, print and remove its entries:
//
//  - the record panel, whose edit boxes and check boxes are the fields of
//    the file's records; it lies under the button bar, out of sight;
//  - the record view bound to it, which opens the file when the window is
//    created and keeps it open until the window is destroyed;
//  - the grid, one row per record in key order under a header row;
//  - the maroon button bar "View", "Print", "Remove", "Help", "Close".
//
// What differs between the windows is their RecordWindowLayout. The capture
// cycle and the forwarding write records through a window (AppendRecord):
// Insert on View(), fill the panel's controls, Post, FlushIndex and close
// it. The view never processes window messages from inside a store
// operation, so no click can run in the middle of such a write.
//
// GUI thread only.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/record_window_layout.h"
#include "platform/ui/buttons.h"
#include "platform/ui/containers.h"
#include "platform/ui/edits.h"
#include "platform/ui/forms.h"
#include "platform/ui/string_grid.h"
#include "store/zdb_view.h"

namespace zylo {

class TRecordWindow : public platform::TForm {
 public:
  // Builds the window of `layout` (which must outlive it), hidden. Its
  // OnCreate is FormCreate and its OnShow FormShow; whoever creates it runs
  // AfterConstruction (TApplication::CreateForm does).
  explicit TRecordWindow(const RecordWindowLayout& layout);
  ~TRecordWindow() override;

  const RecordWindowLayout& Layout() const { return layout_; }
  store::TZDBView& View() { return view_; }
  platform::TPanel& RecordPanel() const { return *panel_; }
  platform::TStringGrid& Grid() const { return *grid_; }
  platform::TBitBtn& Button(RecordButton which) const { return *buttons_[which]; }
  // The control named `name` at any depth, of type T; std::logic_error when
  // there is none of that type.
  template <class T>
  T& Control(std::string_view name) const {
    if (auto* c = dynamic_cast<T*>(FindChild(name))) return *c;
    throw std::logic_error("record window " + std::string(layout_.object_name) + " has no control " +
                           std::string(name));
  }
  // The grid column that shows the key (the file name).
  int KeyColumn() const { return key_column_; }

  // ---- Handlers -----------------------------------------------------------

  // Opens the window's record file in the current folder (the view loads
  // its first record and checks or writes its structure). A file written
  // for another panel raises EZDBViewError "File doesn't match panel" and
  // leaves the window without a file: it shows and writes no records.
  void FormCreate();
  // Fills the grid: every cell cleared, the headers in row 0, then rows
  // 1..N the N records in key order. The row count only grows.
  void FormShow();
  // Calls `visit` once for every record in key order, with the record in
  // the panel's controls; nothing for an empty file or without one.
  void WalkRecords(const std::function<void()>& visit);
  // Writes one new record as the operator's window would: the window set
  // minimised (a hidden one is not shown for it), Insert, `fill_fields`
  // sets the panel's controls, Post, FlushIndex (the record is on disk when
  // this returns), the window closed (OnCloseQuery and OnClose run; an open
  // window is hidden) and set back to its normal state. Raises the record
  // store's exception, or std::runtime_error when the window has no file
  // (it failed to open).
  void AppendRecord(const std::function<void()>& fill_fields);
  // Copies the current record from the panel into row `n`, first growing
  // the grid to n + 1 rows when it has no row n.
  void AddGridRow(int n);
  // "Yes" or "No".
  static std::string BoolToYesNo(bool checked);
  // The text of the key column in the selected row ("" for an empty row).
  std::string SelectedFileName() const;
  // "View" and "Print": opens the selected fax in the viewer window and
  // shows it (printing is done there).
  void ViewClick();
  // "Help": shows the help window.
  void HelpClick();
  // "Remove": asks, then deletes the selected record, found again by its
  // key after the answer (records written meanwhile stay; a record gone
  // meanwhile deletes nothing), and writes the file to disk at once; the grid is filled again whatever the answer. A key
  // that is not in the file gives the "Could not delete" box alone. An
  // error of the record store (a read-only or damaged file) is shown as an
  // error box with the store's text and goes no further.
  void RemoveClick();
  // Called by RemoveClick once the operator has confirmed the removal of
  // the record of `key` (the key as the grid showed it), after the file is
  // written; the send-queue window takes the fax out of the queue with it.
  std::function<void(const std::string& key)> OnRecordRemoved;
  // "Close": hides the window; the view and its file stay open.
  void BitBtn1Click();

 private:
  void BuildRecordPanel();
  void BuildButtonBar();
  void BuildGrid();
  void SetUpView();
  // The warning handler of the view: stops a walk over the records.
  void StopWalk(store::TZDB&) { stop_ = true; }

  // What a grid column shows: a control's text, or "Yes"/"No" for a check box.
  struct ColumnSource {
    platform::TControl* control;
    bool check_box;
  };

  const RecordWindowLayout& layout_;
  platform::TPanel* panel_ = nullptr;
  platform::TEdit* key_edit_ = nullptr;
  platform::TStringGrid* grid_ = nullptr;
  platform::TBitBtn* buttons_[kRecordButtons] = {};
  std::vector<ColumnSource> column_sources_;  // per grid column
  int key_column_ = 0;
  bool stop_ = false;  // set by every warning of the view; cleared by each fill
  store::TZDBView view_;
};

}  // namespace zylo

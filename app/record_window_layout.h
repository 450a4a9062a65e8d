// The definitions of the three record windows: everything in which the send
// queue, the incoming-calls log and the sent-e-mail log differ. The windows
// themselves are one pattern (app/record_window.h) built from one of these.
//
// The record panel's fields decide the bytes of the record files: their
// order is the field order of every record, and each control's name and
// class go into the file's structure descriptors. Stored files rely on
// them, so they never change.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace zylo {

// The kind of a record panel control: an edit box (TEdit, a text field) or
// a check box (TCheckBox, a 32-bit state field).
enum class RecordFieldKind { kEdit, kCheckBox };

struct RecordField {
  std::string_view name;  // the control's name
  RecordFieldKind kind;
};

// One grid column: its header, the panel control it shows, its width.
struct GridColumn {
  std::string_view header;
  std::string_view source;
  int width;
};

// The buttons of the bar, left to right.
enum RecordButton { kViewButton, kPrintButton, kRemoveButton, kHelpButton, kCloseButton };
inline constexpr int kRecordButtons = 5;

struct RecordWindowLayout {
  std::string_view class_name;   // e.g. "TFrmSQue"
  std::string_view object_name;  // e.g. "FrmSQue"
  std::string_view caption;
  int left, top, width, height;
  std::string_view file_name;    // opened in the current folder
  std::string_view panel_name;
  std::span<const RecordField> fields;  // in field order
  std::string_view key_field;    // the file-name edit box; its text is the key
  std::string_view grid_name;
  std::span<const GridColumn> columns;
  int initial_rows;              // the grid's row count, header row included
  std::array<std::string_view, kRecordButtons> buttons;
  // Whether a change of a read-only file is a warning that stops quietly
  // (WarnReadOnly assigned) rather than the store's read-only error.
  bool swallows_read_only;
};

extern const RecordWindowLayout kSendQueLayout;  // "sque.zdb"
extern const RecordWindowLayout kIncomingLayout;  // "vIn.zdb"
extern const RecordWindowLayout kOutgoingLayout;  // "vOut.zdb"

}  // namespace zylo

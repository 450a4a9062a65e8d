// TStringGrid: a table of texts addressed Cells(col, row). Row 0 is the
// fixed (header) row when FixedRows is 1: it stays in view while the other
// rows scroll and cannot be selected. RowCount counts the fixed row. The
// grid is never edited by the user; with whole-row selection the user
// selects rows. Fixed columns are not supported (there are none).
#pragma once

#include <string>

#include "platform/ui/control.h"

class QTableWidget;

namespace platform {

class TStringGrid : public TWinControl {
 public:
  explicit TStringGrid(TWinControl* parent);

  int ColCount() const;
  void SetColCount(int count);
  // At least FixedRows + 1; a smaller count is raised to it. Growing keeps
  // every cell; new rows are empty.
  int RowCount() const;
  void SetRowCount(int count);
  int FixedRows() const { return fixed_rows_; }
  // 0 or 1.
  void SetFixedRows(int fixed);

  // "" outside the grid; writes outside the grid are ignored.
  std::string Cell(int col, int row) const;
  void SetCell(int col, int row, const std::string& text);

  // The selected row (a non-fixed row); setting a fixed or missing row is
  // ignored.
  int Row() const;
  void SetRow(int row);

  void SetRowSelect(bool whole_row);
  void SetGridLines(bool on);
  void SetDefaultRowHeight(int pixels);
  void SetDefaultColWidth(int pixels);
  void SetColWidth(int col, int pixels);
  int ColWidth(int col) const;
  // Background of the fixed row.
  void SetFixedColor(TColor color);
  // Flat: the fixed row is drawn like the other rows, each cell one plain
  // fill of the fixed colour edged by the grid's lines, with no bevel or
  // gradient of the style. Off by default.
  void SetFlat(bool flat);
  bool Flat() const { return flat_; }

  // OnClick runs when the user selects a cell.

 protected:
  void ApplyColor() override;

 private:
  QTableWidget* table() const;
  // Draws the fixed row as Flat and the fixed colour say.
  void ApplyFixedRowLook();
  int fixed_rows_ = 1;
  TColor fixed_color_ = clBtnFace;
  bool flat_ = false;
};

}  // namespace platform

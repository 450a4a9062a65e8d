/*
 * Presents a QTableWidget as a grid addressed by column and row, with the fixed row kept in the
 * horizontal header and the other rows in the table body. Grid row r therefore lies at table row r
 * - fixed_rows_, and the methods that take or return a row convert between the two. Changes of the
 * fixed colour or of flatness are stored first and then drawn by ApplyFixedRowLook, which rebuilds
 * the header's look from the stored state.
 */
#include "platform/ui/string_grid.h"

#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>

#include "platform/ui/qt_convert.h"

namespace platform {

TStringGrid::TStringGrid(TWinControl* parent)
    : TWinControl(parent, new QTableWidget(ClientWidgetOf(parent)),
                  WindowedAncestry({"TStringGrid", "TDrawGrid", "TCustomDrawGrid", "TCustomGrid", "TCustomControl"})) {
  Widget()->resize(320, 120);
  QTableWidget* t = table();
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->verticalHeader()->hide();
  t->setWordWrap(false);  // a cell shows one line, cut at the right edge as a grid does
  t->setTextElideMode(Qt::ElideNone);
  t->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  t->horizontalHeader()->setHighlightSections(false);
  t->setColumnCount(5);
  // Four body rows and the header row make RowCount() 5 here, as fixed_rows_ starts at 1.
  t->setRowCount(4);
  SetDefaultRowHeight(24);
  SetDefaultColWidth(64);
  SetColor(clWindow);
  SetFixedColor(clBtnFace);
  // The widget is the connection's context, so Qt drops the lambda, and its use of this, when the
  // widget is destroyed.
  QObject::connect(t, &QTableWidget::cellClicked, Widget(), [this] { Fire(OnClick); });
}

QTableWidget* TStringGrid::table() const { return static_cast<QTableWidget*>(Widget()); }

int TStringGrid::ColCount() const { return table()->columnCount(); }

void TStringGrid::SetColCount(int count) {
  table()->setColumnCount(std::max(1, count));
  for (int c = 0; c < table()->columnCount(); ++c)
    if (!table()->horizontalHeaderItem(c)) table()->setHorizontalHeaderItem(c, new QTableWidgetItem(QString()));
}

int TStringGrid::RowCount() const { return table()->rowCount() + fixed_rows_; }

void TStringGrid::SetRowCount(int count) {
  // The body keeps at least one row, so SetRowCount(1) with a fixed row gives a RowCount() of 2.
  table()->setRowCount(std::max(1, count - fixed_rows_));
}

void TStringGrid::SetFixedRows(int fixed) {
  fixed = std::clamp(fixed, 0, 1);
  if (fixed == fixed_rows_) return;
  // The total is read before fixed_rows_ changes, so that RowCount() stays the same: with 5 rows,
  // going from 1 fixed row to 0 grows the body from 4 rows to 5.
  int rows = RowCount();
  fixed_rows_ = fixed;
  table()->horizontalHeader()->setVisible(fixed == 1);
  SetRowCount(rows);
}

std::string TStringGrid::Cell(int col, int row) const {
  if (col < 0 || col >= ColCount() || row < 0 || row >= RowCount()) return {};
  const QTableWidgetItem* item =
      row < fixed_rows_ ? table()->horizontalHeaderItem(col) : table()->item(row - fixed_rows_, col);
  return item ? FromQt(item->text()) : std::string();
}

void TStringGrid::SetCell(int col, int row, const std::string& text) {
  if (col < 0 || col >= ColCount() || row < 0 || row >= RowCount()) return;
  if (row < fixed_rows_) {
    QTableWidgetItem* h = table()->horizontalHeaderItem(col);
    if (!h) table()->setHorizontalHeaderItem(col, h = new QTableWidgetItem);
    h->setText(ToQt(text));
    return;
  }
  QTableWidgetItem* item = table()->item(row - fixed_rows_, col);
  if (!item) {
    // Body items are made on demand; an empty text needs none, since Cell returns an empty string
    // for a missing item.
    if (text.empty()) return;
    table()->setItem(row - fixed_rows_, col, item = new QTableWidgetItem);
  }
  item->setText(ToQt(text));
}

int TStringGrid::Row() const {
  int r = table()->currentRow();
  // currentRow() is -1 while no cell is current; the first body row is reported then.
  return r < 0 ? fixed_rows_ : r + fixed_rows_;
}

void TStringGrid::SetRow(int row) {
  if (row < fixed_rows_ || row >= RowCount()) return;
  // The current column is kept, so only the row moves; -1 for no current cell becomes column 0.
  int col = std::max(0, table()->currentColumn());
  table()->setCurrentCell(row - fixed_rows_, col);
}

void TStringGrid::SetRowSelect(bool whole_row) {
  table()->setSelectionBehavior(whole_row ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

void TStringGrid::SetGridLines(bool on) { table()->setShowGrid(on); }

void TStringGrid::SetDefaultRowHeight(int pixels) {
  table()->verticalHeader()->setMinimumSectionSize(std::min(pixels, 8));
  table()->verticalHeader()->setDefaultSectionSize(pixels);
  table()->horizontalHeader()->setFixedHeight(pixels + 2);
}

void TStringGrid::SetDefaultColWidth(int pixels) {
  table()->horizontalHeader()->setDefaultSectionSize(pixels);
  // The default size serves columns added later; existing ones are set here, which also replaces
  // widths given through SetColWidth.
  for (int c = 0; c < ColCount(); ++c) table()->setColumnWidth(c, pixels);
}

void TStringGrid::SetColWidth(int col, int pixels) {
  if (col >= 0 && col < ColCount()) table()->setColumnWidth(col, pixels);
}

int TStringGrid::ColWidth(int col) const { return table()->columnWidth(col); }

void TStringGrid::SetFixedColor(TColor color) {
  fixed_color_ = color;
  ApplyFixedRowLook();
}

void TStringGrid::SetFlat(bool flat) {
  flat_ = flat;
  ApplyFixedRowLook();
}

void TStringGrid::ApplyFixedRowLook() {
  QHeaderView* header = table()->horizontalHeader();
  QPalette p = header->palette();
  QColor c = ToQColor(fixed_color_, QPalette());
  p.setColor(QPalette::Window, c);
  p.setColor(QPalette::Button, c);
  header->setPalette(p);
  if (!flat_) {
    header->setStyleSheet(QString());
    return;
  }
  // The colour the table draws its grid lines in, asked of the style as
  // the table itself asks it.
  QStyleOptionViewItem option;
  option.initFrom(table());
  const QColor line = QColor::fromRgba(
      static_cast<QRgb>(table()->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, table())));
  // Only the right and bottom edges are drawn, so neighbouring cells are parted by one pixel and
  // not two.
  header->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: %1; color: %2; border: none;"
                                       " border-right: 1px solid %3; border-bottom: 1px solid %3;"
                                       " padding: 0px 2px; }")
                            .arg(c.name(), p.color(QPalette::ButtonText).name(), line.name()));
}

void TStringGrid::ApplyColor() {
  SetTextAreaColor(Widget(), Color());
  if (flat_) ApplyFixedRowLook();  // the grid's line colour follows the table's colours
}

}  // namespace platform

#include "app/record_window.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "app/fax_view.h"
#include "app/help.h"
#include "platform/ui/dialogs.h"

namespace zylo {

namespace {

constexpr std::string_view kButtonCaptions[kRecordButtons] = {"View", "Print", "Remove", "Help", "Close"};

// Pixel layout of the window's top: the button bar covers the record panel.
constexpr int kBarHeight = 41;
constexpr int kPanelHeight = 33;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kButtonStep = 82;

// One symbol of a button glyph, drawn in `ink` into a 16 by 16 cell.
void DrawSymbol(QPainter& p, RecordButton which, const QColor& ink) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(ink, 2));
  p.setBrush(Qt::NoBrush);
  switch (which) {
    case kViewButton:  // a magnifying glass
      p.drawEllipse(2, 2, 8, 8);
      p.drawLine(9, 9, 14, 14);
      break;
    case kPrintButton:  // a printer with its sheet
      p.drawRect(2, 6, 12, 6);
      p.drawRect(5, 2, 6, 4);
      p.drawLine(5, 14, 11, 14);
      break;
    case kRemoveButton:  // a cross
      p.drawLine(3, 3, 13, 13);
      p.drawLine(13, 3, 3, 13);
      break;
    case kHelpButton: {  // a question mark
      QPainterPath hook;
      hook.moveTo(4.5, 5);
      hook.arcTo(4.5, 1.5, 7, 7, 180, -270);
      hook.lineTo(8, 10);
      p.drawPath(hook);
      p.drawPoint(8, 13);
      break;
    }
    case kCloseButton:  // an arrow leaving through a door
      p.drawRect(2, 2, 7, 12);
      p.drawLine(6, 8, 14, 8);
      p.drawLine(11, 5, 14, 8);
      p.drawLine(11, 11, 14, 8);
      break;
  }
}

// The two-state glyph of a button: the symbol in colour, then greyed.
QImage ButtonGlyph(RecordButton which) {
  static const QColor kInk[kRecordButtons] = {QColor(0, 0, 160), QColor(40, 40, 40), QColor(200, 0, 0),
                                               QColor(0, 110, 0), QColor(120, 60, 0)};
  QImage glyph(32, 16, QImage::Format_ARGB32);
  glyph.fill(Qt::transparent);
  QPainter p(&glyph);
  DrawSymbol(p, which, kInk[which]);
  p.translate(16, 0);
  DrawSymbol(p, which, QColor(128, 128, 128));
  return glyph;
}

}  // namespace

TRecordWindow::TRecordWindow(const RecordWindowLayout& layout)
    : platform::TForm(layout.class_name), layout_(layout) {
  SetName(std::string(layout.object_name));
  SetCaption(std::string(layout.caption));
  SetBounds(layout.left, layout.top, layout.width, layout.height);
  SetFont("MS Sans Serif", 11);  // the grid's rows are 16 pixels high
  // Creation order is the window's stacking order: the bar covers the panel.
  BuildRecordPanel();
  BuildButtonBar();
  BuildGrid();
  SetUpView();
  OnCreate = [this](platform::TControl*) { FormCreate(); };
  OnShow = [this](platform::TControl*) { FormShow(); };
}

TRecordWindow::~TRecordWindow() = default;

void TRecordWindow::BuildRecordPanel() {
  panel_ = new platform::TPanel(this);
  panel_->SetName(std::string(layout_.panel_name));
  panel_->SetBounds(0, 0, layout_.width, kPanelHeight);
  // The controls in field order: the order of the record's fields.
  int left = 4;
  for (const RecordField& f : layout_.fields) {
    platform::TControl* c = nullptr;
    if (f.kind == RecordFieldKind::kCheckBox) {
      c = new platform::TCheckBox(panel_);
      c->SetBounds(left, 8, 17, 17);
      left += 21;
    } else {
      c = new platform::TEdit(panel_);
      c->SetBounds(left, 4, 60, 24);
      left += 64;
    }
    c->SetName(std::string(f.name));
    c->SetColor(platform::clSilver);
  }
  key_edit_ = &Control<platform::TEdit>(layout_.key_field);
}

void TRecordWindow::BuildButtonBar() {
  auto* bar = new platform::TPanel(this);
  bar->SetName("ButtonBar");
  bar->SetColor(platform::clMaroon);
  bar->SetBevelOuter(platform::TBevelCut::bvNone);
  bar->SetBounds(0, 0, layout_.width, kBarHeight);
  bar->SetAlign(platform::TAlign::alTop);
  using Handler = void (TRecordWindow::*)();
  static constexpr Handler kHandlers[kRecordButtons] = {&TRecordWindow::ViewClick, &TRecordWindow::ViewClick,
                                                        &TRecordWindow::RemoveClick, &TRecordWindow::HelpClick,
                                                        &TRecordWindow::BitBtn1Click};
  for (int i = 0; i < kRecordButtons; ++i) {
    auto* b = new platform::TBitBtn(bar);
    b->SetName(std::string(layout_.buttons[i]));
    b->SetCaption(std::string(kButtonCaptions[i]));
    b->SetFont("MS Sans Serif", 13);
    b->SetGlyph(ButtonGlyph(static_cast<RecordButton>(i)), 2);
    b->SetBounds(8 + i * kButtonStep, (kBarHeight - kButtonHeight) / 2, kButtonWidth, kButtonHeight);
    b->OnClick = [this, handler = kHandlers[i]](platform::TControl*) { (this->*handler)(); };
    buttons_[i] = b;
  }
}

void TRecordWindow::BuildGrid() {
  grid_ = new platform::TStringGrid(this);
  grid_->SetName(std::string(layout_.grid_name));
  grid_->SetAlign(platform::TAlign::alClient);
  grid_->SetColCount(static_cast<int>(layout_.columns.size()));
  grid_->SetRowCount(layout_.initial_rows);
  grid_->SetFixedRows(1);
  grid_->SetRowSelect(true);
  grid_->SetGridLines(true);
  grid_->SetDefaultRowHeight(16);
  grid_->SetDefaultColWidth(138);
  grid_->SetFixedColor(platform::clWindow);
  grid_->SetFlat(true);
  for (std::size_t c = 0; c < layout_.columns.size(); ++c) {
    const GridColumn& column = layout_.columns[c];
    grid_->SetColWidth(static_cast<int>(c), column.width);
    auto& source = Control<platform::TControl>(column.source);
    column_sources_.push_back({&source, dynamic_cast<platform::TCheckBox*>(&source) != nullptr});
    if (column.source == layout_.key_field) key_column_ = static_cast<int>(c);
  }
}

void TRecordWindow::SetUpView() {
  // These settings decide the bytes of the record file.
  view_.SetAutoEdit(false);
  view_.SetActiveColor(platform::clWindow);
  view_.SetInactiveColor(platform::clSilver);
  view_.SetExcludeTag(-999);
  view_.SetCompression(false);
  view_.SetSaveOnClose(true);
  view_.SetExpandedFileNames(true);
  view_.SetUseGrepMatch(false);
  view_.SetAggressiveUpdate(false);
  view_.SetReadOnly(false);
  view_.SetCacheSize(65536);
  view_.DateTimeFormatStr = "c";
  // ProcessMessages stays unassigned: a click handled inside an open, flush
  // or close could start a Remove in the middle of a write on this file.
  view_.OnKey = [this](store::TZDB&, store::TKey& key) { key = key_edit_->Text().substr(0, 255); };
  view_.WarnNoData = [this](store::TZDB& s) { StopWalk(s); };
  view_.WarnOutOfBounds = [this](store::TZDB& s) { StopWalk(s); };
  if (layout_.swallows_read_only) view_.WarnReadOnly = [this](store::TZDB& s) { StopWalk(s); };
  view_.SetPanel(panel_);
}

void TRecordWindow::FormCreate() { view_.SetFileName(std::string(layout_.file_name)); }

void TRecordWindow::FormShow() {
  for (int r = 0; r < grid_->RowCount(); ++r)
    for (int c = 0; c < grid_->ColCount(); ++c) grid_->SetCell(c, r, std::string());
  for (std::size_t c = 0; c < layout_.columns.size(); ++c)
    grid_->SetCell(static_cast<int>(c), 0, std::string(layout_.columns[c].header));
  int n = 1;
  WalkRecords([&] { AddGridRow(n++); });
}

void TRecordWindow::WalkRecords(const std::function<void()>& visit) {
  stop_ = false;
  if (!view_.FileAssigned()) return;
  // An empty file warns on First, which stops the walk before any record.
  view_.First();
  if (!stop_) visit();
  while (!stop_ && !view_.Eof()) {
    view_.Next();
    visit();
  }
}

void TRecordWindow::AppendRecord(const std::function<void()>& fill_fields) {
  if (!view_.FileAssigned())
    throw std::runtime_error("The record file " + std::string(layout_.file_name) + " is not open");
  // Minimised for the write and closed after it, as the operator's window
  // would be. A hidden window is not shown for it: a window shown
  // minimised is never seen on X, and mapping it only hands the window
  // manager an iconic window to withdraw again.
  SetWindowState(platform::TWindowState::wsMinimized);
  try {
    view_.Insert();
    fill_fields();
    view_.Post();
    view_.FlushIndex();
  } catch (...) {
    // A failed write leaves no window that the next opening would show
    // minimised.
    SetWindowState(platform::TWindowState::wsNormal);
    throw;
  }
  Close();
  SetWindowState(platform::TWindowState::wsNormal);
}

void TRecordWindow::AddGridRow(int n) {
  if (n >= grid_->RowCount()) grid_->SetRowCount(n + 1);
  for (std::size_t c = 0; c < column_sources_.size(); ++c) {
    const ColumnSource& source = column_sources_[c];
    grid_->SetCell(static_cast<int>(c), n,
                   source.check_box ? BoolToYesNo(source.control->State() == platform::TCheckBoxState::cbChecked)
                                    : source.control->Text());
  }
}

std::string TRecordWindow::BoolToYesNo(bool checked) { return checked ? "Yes" : "No"; }

std::string TRecordWindow::SelectedFileName() const { return grid_->Cell(key_column_, grid_->Row()); }

void TRecordWindow::ViewClick() {
  ViewForm->OpenFaxFile(SelectedFileName());
  ViewForm->Show();
}

void TRecordWindow::HelpClick() { frmHelp->Show(); }

void TRecordWindow::RemoveClick() {
  using platform::TMsgDlgButtons;
  using platform::TMsgDlgType;
  const std::string name = SelectedFileName();
  const std::string key = name.substr(0, 255);
  try {
    if (!view_.FindKey(key)) {
      platform::MessageDlg("Could not delete " + name + ".", TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK);
      return;
    }
    const std::string question =
        "You are about to delete the selected entry " + name + ".\rDo you wish to continue deletion?";
    if (platform::MessageDlg(question, TMsgDlgType::mtWarning, TMsgDlgButtons::mbYesNo) == platform::mrYes) {
      // The box runs its own loop, in which the capture cycle or a run may
      // write into this file and move the current record: the record is
      // found again by its key, and when it went meanwhile nothing is
      // deleted.
      if (view_.FindKey(key)) {
        view_.Delete();
        // On disk at once, like every other write: the queue is rebuilt
        // from these files, so a removal lost in a crash would mail a fax
        // again.
        view_.FlushIndex();
      }
      if (OnRecordRemoved) OnRecordRemoved(key);
    }
    FormShow();
  } catch (const store::EZDBError& e) {
    // Shown here rather than passed to the application's handler, which
    // would take it for a failure of the fax being received.
    platform::MessageDlg(e.what(), TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
  } catch (const store::EReadError& e) {
    platform::MessageDlg(e.what(), TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
  }
}

void TRecordWindow::BitBtn1Click() { Close(); }

}  // namespace zylo

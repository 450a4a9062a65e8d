#include "app/fax_view.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "app/fax_view_glyphs.h"
#include "platform/ui/dialogs.h"

namespace zylo {

TViewForm* ViewForm = nullptr;

namespace {

constexpr int kMinZoom = 25;
constexpr int kMaxZoom = 400;
constexpr int kZoomStep = 25;

// The rotation each text of the rotate combo stands for, exactly as listed.
struct RotationText {
  const char* text;
  int rotation;
};
constexpr RotationText kRotations[] = {{"  0", 0}, {" 90", 1}, {"180", 2}, {"270", 3}};

// `text` as a decimal integer: leading blanks, an optional sign, digits and
// nothing after them; nothing when it is no such number or out of range.
std::optional<int> DecimalInteger(const std::string& text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return std::nullopt;
  const char* begin = text.c_str() + start;
  const char digit = (*begin == '+' || *begin == '-') ? begin[1] : *begin;
  if (digit < '0' || digit > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// A flat tool-bar button with its glyph, placed at `left` in the bar.
platform::TSpeedButton* ToolButton(platform::TWinControl* bar, const char* name, const char* caption,
                                   TViewerGlyph glyph, int left, int width) {
  auto* button = new platform::TSpeedButton(bar);
  button->SetName(name);
  button->SetFlat(true);
  button->SetGlyph(ViewerGlyph(glyph), 2);
  button->SetCaption(caption);
  button->SetBounds(left, 1, width, 21);
  return button;
}

platform::TPanel* CaptionPanel(platform::TWinControl* bar, const char* name, const char* caption, int left,
                               int width) {
  auto* panel = new platform::TPanel(bar);
  panel->SetName(name);
  panel->SetBevelOuter(platform::TBevelCut::bvNone);
  panel->SetCaption(caption);
  panel->SetBounds(left, 1, width, 21);
  return panel;
}

platform::TComboBox* Combo(platform::TWinControl* bar, const char* name, const std::vector<std::string>& items,
                           const char* text, int left) {
  auto* combo = new platform::TComboBox(bar);
  combo->SetName(name);
  combo->SetStyle(platform::TComboBoxStyle::csDropDown);
  combo->SetItems(items);
  combo->SetText(text);
  combo->SetBounds(left, 1, 52, 21);
  return combo;
}

std::string PageCaption(std::uint32_t page, std::uint32_t pages, const std::string& file_name) {
  return "  Viewing page " + std::to_string(page) + " of " + std::to_string(pages) + " in " + file_name;
}

}  // namespace

TViewForm::TViewForm() : platform::TForm("TViewForm") {
  using platform::TControl;
  SetName("ViewForm");
  SetCaption("Quorvantis Fax Viewer");
  SetBounds(0, 0, 555, 300);
  SetPosition(platform::TPosition::poDefault);
  SetFont("MS Sans Serif", -11);

  StatusPanel = new platform::TPanel(this);
  StatusPanel->SetName("StatusPanel");
  StatusPanel->SetBevelOuter(platform::TBevelCut::bvLowered);
  StatusPanel->SetBounds(0, 0, 555, 23);
  StatusPanel->SetAlign(platform::TAlign::alTop);
  SpeedButton1 = ToolButton(StatusPanel, "SpeedButton1", "Prev", TViewerGlyph::kPrev, 2, 52);
  SpeedButton2 = ToolButton(StatusPanel, "SpeedButton2", "Next", TViewerGlyph::kNext, 54, 52);
  SpeedButton3 = ToolButton(StatusPanel, "SpeedButton3", "", TViewerGlyph::kZoomIn, 110, 23);
  Panel2 = CaptionPanel(StatusPanel, "Panel2", "+ Zoom -", 133, 50);
  SpeedButton5 = ToolButton(StatusPanel, "SpeedButton5", "", TViewerGlyph::kZoomOut, 183, 23);
  PercentCombo = Combo(StatusPanel, "PercentCombo", {" 25", " 50", " 75", "100", "200", "400"}, "100", 208);
  Panel1 = CaptionPanel(StatusPanel, "Panel1", "Rotate:", 264, 44);
  RotateCombo = Combo(StatusPanel, "RotateCombo", {"  0", " 90", "180", "270"}, "  0", 308);
  SpeedButton7 = ToolButton(StatusPanel, "SpeedButton7", "Setup", TViewerGlyph::kSetup, 366, 58);
  SpeedButton6 = ToolButton(StatusPanel, "SpeedButton6", "Print", TViewerGlyph::kPrint, 424, 54);
  SpeedButton4 = ToolButton(StatusPanel, "SpeedButton4", "Close", TViewerGlyph::kClose, 478, 56);

  FaxViewer = new faxui::TFxFaxViewer(this);
  FaxViewer->SetName("FaxViewer");
  FaxViewer->SetAlign(platform::TAlign::alClient);
  FaxViewer->SetScaling(false);
  FaxViewer->SetAutoScaleMode(faxcodec::TAutoScaleMode::asHalfWidth);
  FaxViewer->SetBusyCursor(Qt::WaitCursor);
  FaxViewer->SetFont("Arial", -13, true);

  FaxPrinter = new faxui::TFxFaxPrinter(this);
  FaxPrinter->SetName("FaxPrinter");
  FaxPrinter->SetCaption("FX Fax Printer");
  FaxPrinter->FaxHeader() = {true, "FILE: $F", "System", -13};
  FaxPrinter->FaxFooter() = {true, "PAGE: $P of $N", "System", -13};
  PrinterStatus = new faxui::TFxFaxPrinterStatus(this);
  PrinterStatus->SetName("PrinterStatus");
  PrinterStatus->SetCaption("Print Status");
  FaxPrinter->SetStatusDisplay(PrinterStatus);

  OnCreate = [this](TControl* s) { FormCreate(s); };
  OnShow = [this](TControl* s) { FormShow(s); };
  SpeedButton1->OnClick = [this](TControl* s) { PrevClick(s); };
  SpeedButton2->OnClick = [this](TControl* s) { NextClick(s); };
  SpeedButton3->OnClick = [this](TControl* s) { SpeedButton3Click(s); };
  SpeedButton5->OnClick = [this](TControl* s) { SpeedButton5Click(s); };
  PercentCombo->OnChange = [this](TControl* s) { PercentComboChange(s); };
  RotateCombo->OnChange = [this](TControl* s) { RotateComboChange(s); };
  SpeedButton7->OnClick = [this](TControl* s) { SpeedButton7Click(s); };
  SpeedButton6->OnClick = [this](TControl* s) { SpeedButton6Click(s); };
  SpeedButton4->OnClick = [this](TControl* s) { SpeedButton4Click(s); };
  FaxViewer->OnPageChange = [this](TControl* s) { FaxViewerPageChange(s); };
  FaxViewer->OnViewerError = [this](TControl* s, int code) { FaxViewerViewerError(s, code); };
  FaxViewer->OnDropFile = [this](TControl* s) { FaxViewerDropFile(s); };
}

void TViewForm::SetCommandLineFile(const std::string& path) {
  has_command_line_file_ = true;
  command_line_file_ = path;
}

void TViewForm::CaptionPage(std::uint32_t page) {
  SetCaption(PageCaption(page, FaxViewer->NumPages(), FaxViewer->FileName()));
}

void TViewForm::OpenFaxFile(const std::string& file_name) {
  zoom_percent_ = 100;
  FaxViewer->BeginUpdate();
  FaxViewer->SetScaling(false);
  FaxViewer->SetHorizMult(1);
  FaxViewer->SetHorizDiv(1);
  FaxViewer->SetVertMult(1);
  FaxViewer->SetVertDiv(1);
  FaxViewer->EndUpdate();
  try {
    FaxViewer->SetFileName(file_name);
    CaptionPage(1);
  } catch (...) {
    ClearViewer();
    platform::MessageDlg("Error opening fax file " + file_name, platform::TMsgDlgType::mtError,
                         platform::TMsgDlgButtons::mbOK);
  }
}

void TViewForm::ClearViewer() {
  FaxViewer->SetFileName("");
  FaxViewer->Widget()->update();
}

void TViewForm::SetZoom(int percent) {
  if (percent == zoom_percent_) return;
  zoom_percent_ = percent;
  if (percent == 100) {
    FaxViewer->SetScaling(false);
    return;
  }
  const auto factor = static_cast<std::uint32_t>(percent);
  FaxViewer->BeginUpdate();
  FaxViewer->SetScaling(true);
  FaxViewer->SetHorizMult(factor);
  FaxViewer->SetHorizDiv(100);
  FaxViewer->SetVertMult(factor);
  FaxViewer->SetVertDiv(100);
  FaxViewer->EndUpdate();
}

void TViewForm::FormCreate(platform::TControl*) { zoom_percent_ = 100; }

void TViewForm::FormShow(platform::TControl*) {
  if (has_command_line_file_) OpenFaxFile(command_line_file_);
}

void TViewForm::PrevClick(platform::TControl*) {
  if (FaxViewer->ActivePage() > 1) FaxViewer->SetActivePage(FaxViewer->ActivePage() - 1);
}

void TViewForm::NextClick(platform::TControl*) {
  if (FaxViewer->ActivePage() < FaxViewer->NumPages()) FaxViewer->SetActivePage(FaxViewer->ActivePage() + 1);
}

void TViewForm::SpeedButton3Click(platform::TControl*) {
  const int rest = zoom_percent_ % kZoomStep;
  const int zoom = zoom_percent_ + (rest == 0 ? kZoomStep : kZoomStep - rest);
  if (zoom > kMaxZoom) {
    platform::MessageBeep(platform::TBeepKind::bkDefault);
    return;
  }
  SetZoom(zoom);
}

void TViewForm::SpeedButton5Click(platform::TControl*) {
  const int rest = zoom_percent_ % kZoomStep;
  const int zoom = zoom_percent_ - (rest == 0 ? kZoomStep : rest);
  if (zoom < kMinZoom) {
    platform::MessageBeep(platform::TBeepKind::bkDefault);
    return;
  }
  SetZoom(zoom);
}

void TViewForm::PercentComboChange(platform::TControl*) {
  const std::optional<int> value = DecimalInteger(PercentCombo->Text());
  if (value) SetZoom(std::clamp(*value, kMinZoom, kMaxZoom));
}

void TViewForm::RotateComboChange(platform::TControl*) {
  const std::string text = RotateCombo->Text();
  for (const RotationText& r : kRotations)
    if (text == r.text) FaxViewer->SetRotation(r.rotation);
}

void TViewForm::SpeedButton7Click(platform::TControl*) { platform::PrinterSetupDialog(); }

void TViewForm::SpeedButton6Click(platform::TControl*) {
  if (FaxViewer->FileName().empty()) return;
  FaxPrinter->SetFileName(FaxViewer->FileName());
  FaxPrinter->PrintFax();
}

void TViewForm::SpeedButton4Click(platform::TControl*) { Close(); }

void TViewForm::FaxViewerPageChange(platform::TControl*) {
  if (FaxViewer->FileName().empty()) {
    SetCaption("  No file loaded");
    return;
  }
  CaptionPage(FaxViewer->ActivePage());
}

void TViewForm::FaxViewerViewerError(platform::TControl*, int error_code) {
  platform::MessageDlg("Viewer error " + std::to_string(error_code), platform::TMsgDlgType::mtError,
                       platform::TMsgDlgButtons::mbOK);
}

void TViewForm::FaxViewerDropFile(platform::TControl*) {
  zoom_percent_ = 100;
  CaptionPage(1);
}

}  // namespace zylo

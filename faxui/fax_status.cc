/*
 * Shows the state of a fax session as a column of labelled values with a Cancel button below. Each
 * UpdateDisplay call reads the values afresh from the attached fax component and writes them into
 * the rows; the only session state kept here is the time of the first report, from which the
 * elapsed time is counted. The rows are built from one table of labels, and Refresh fills them by
 * position, so both lists must keep the same order. Without a fax component the window still opens
 * and closes, but its values stay as they are.
 */
#include "faxui/fax_status.h"

#include <cstdio>

#include "platform/core/clock.h"
#include "platform/ui/buttons.h"
#include "platform/ui/forms.h"
#include "platform/ui/graphic_controls.h"

namespace faxui {

namespace {

// The rows of the window, top to bottom.
constexpr const char* kLabels[] = {"Station", "Rate", "Resolution", "Width", "Page", "Bytes", "Status", "Elapsed"};
constexpr int kRowHeight = 20;

// Strips spaces at both ends only; inner spaces and other white space stay. For "  AB C " first is
// 2 and the last non-space is at 5, so 4 characters are kept: "AB C". Text of nothing but spaces
// gives "".
std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// "n" or "n of total" (a total of 0 is unknown).
std::string CountText(std::int64_t n, std::int64_t total) {
  return total > 0 ? std::to_string(n) + " of " + std::to_string(total) : std::to_string(n);
}

// Minutes are not carried into hours: 125000000 microseconds give "2:05" and 3725 seconds give
// "62:05". A negative time counts as 0:00.
std::string ElapsedText(std::int64_t micros) {
  const std::int64_t seconds = micros < 0 ? 0 : micros / 1000000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

TFxFaxStatus::TFxFaxStatus(platform::TComponent* owner)
    : fax::TFxAbstractFaxStatus(owner), window_(std::make_unique<platform::TForm>("TFxFaxStatusForm")) {
  platform::TForm& w = *window_;
  const int rows = static_cast<int>(std::size(kLabels));
  // With 8 rows the height is 8 * 20 + 62 = 222. The rows end at 170 and the button spans 180 to
  // 205, so a new label makes the window grow with it.
  w.SetBounds(0, 0, 340, rows * kRowHeight + 62);
  w.SetPosition(platform::TPosition::poScreenCenter);
  int top = 10;
  for (const char* label : kLabels) {
    auto* name = new platform::TLabel(&w);
    name->SetAutoSize(false);
    name->SetCaption(std::string(label) + ":");
    name->SetBounds(12, top, 80, 16);
    auto* value = new platform::TLabel(&w);
    value->SetAutoSize(false);
    value->SetBounds(96, top, 232, 16);
    rows_.push_back({label, value});
    top += kRowHeight;
  }
  cancel_button_ = new platform::TButton(&w);
  cancel_button_->SetCaption("Cancel");
  cancel_button_->SetBounds(132, top + 10, 75, 25);
  cancel_button_->OnClick = [this](platform::TControl*) {
    if (Fax() != nullptr) Fax()->CancelSession();
  };
}

TFxFaxStatus::~TFxFaxStatus() = default;

std::string TFxFaxStatus::Caption() const { return window_->Caption(); }
void TFxFaxStatus::SetCaption(const std::string& caption) { window_->SetCaption(caption); }

void TFxFaxStatus::ClickCancel() { cancel_button_->Click(); }

void TFxFaxStatus::Notification(platform::TComponent* component, platform::TOperation operation) {
  fax::TFxAbstractFaxStatus::Notification(component, operation);
  // Detaching here keeps Refresh and the Cancel handler from calling a fax component that has been
  // removed.
  if (operation == platform::opRemove && component == Fax()) SetFax(nullptr);
}

std::string TFxFaxStatus::Value(const std::string& label) const {
  for (const Row& row : rows_)
    if (row.label == label) return row.value->Caption();
  return std::string();
}

void TFxFaxStatus::UpdateDisplay(bool first, bool last) {
  // The start time must be set before Refresh, or the first elapsed time would be counted from the
  // previous session or from 0.
  if (first) opened_micros_ = platform::ClockMicros();
  Refresh();
  if (first) window_->Show();
  if (last) window_->Hide();
}

void TFxFaxStatus::Refresh() {
  const fax::TFxCustomAbstractFax* f = Fax();
  if (f == nullptr) return;
  const std::uint16_t page = f->CurrentPage();
  const std::uint16_t bps = f->ConnectBPS();
  // One value for each entry of kLabels, in the same order. The loop below runs over the rows, so
  // a label added there needs its value here, or the index goes past the end of this array.
  const std::string values[] = {
      Trimmed(f->RemoteID()),
      bps > 0 ? std::to_string(bps) + " bps" : std::string(),
      f->FineResolution() ? "Fine" : "Standard",
      f->WideLine() ? "2048 pixels" : "1728 pixels",
      page > 0 ? CountText(page, f->TotalPages()) : std::string(),
      CountText(f->BytesTransferred(), f->PageLength()),
      f->StatusMsg(f->FaxProgress()),
      ElapsedText(platform::ClockMicros() - opened_micros_),
  };
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].value->SetCaption(values[i]);
}

}  // namespace faxui

/*
 * Shows a print job in a window and carries a cancel request back to the printer. The printer
 * calls UpdateDisplay, which reads the file and page from the printer itself, so only the label
 * texts are kept here. Cancel and the window's close button both just ask the printer to stop; the
 * window goes away on the report that has last set. The link to the printer may be null, and each
 * use checks it first.
 */
#include "faxui/fax_printer_status.h"

#include "faxui/fax_printer.h"
#include "platform/ui/buttons.h"
#include "platform/ui/forms.h"
#include "platform/ui/graphic_controls.h"

namespace faxui {

TFxFaxPrinterStatus::TFxFaxPrinterStatus(platform::TComponent* owner)
    : platform::TComponent(owner), window_(std::make_unique<platform::TForm>("TFxFaxPrinterStatusForm")) {
  platform::TForm& w = *window_;
  w.SetCaption("Print Status");
  w.SetBounds(0, 0, 320, 110);
  w.SetPosition(platform::TPosition::poScreenCenter);
  w.Widget()->setWindowModality(Qt::ApplicationModal);
  file_label_ = new platform::TLabel(&w);
  file_label_->SetAutoSize(false);
  file_label_->SetBounds(16, 14, 288, 16);
  page_label_ = new platform::TLabel(&w);
  page_label_->SetAutoSize(false);
  page_label_->SetBounds(16, 38, 288, 16);
  cancel_button_ = new platform::TButton(&w);
  cancel_button_->SetCaption("Cancel");
  cancel_button_->SetBounds(122, 68, 75, 25);
  cancel_button_->OnClick = [this](platform::TControl*) {
    if (printer_ != nullptr) printer_->CancelPrint();
  };
  // Closing the window asks the job to stop as Cancel does; the window goes
  // when the printer is done.
  w.OnClose = [this](platform::TControl*, platform::TCloseAction& action) {
    if (printer_ != nullptr) printer_->CancelPrint();
    action = platform::TCloseAction::caNone;
  };
}

TFxFaxPrinterStatus::~TFxFaxPrinterStatus() = default;

std::string TFxFaxPrinterStatus::Caption() const { return window_->Caption(); }
void TFxFaxPrinterStatus::SetCaption(const std::string& caption) { window_->SetCaption(caption); }

void TFxFaxPrinterStatus::ClickCancel() { cancel_button_->Click(); }

void TFxFaxPrinterStatus::Notification(platform::TComponent* component, platform::TOperation operation) {
  platform::TComponent::Notification(component, operation);
  // The printer is not owned, so without this the cancel handlers and Refresh would go on using a
  // pointer to a removed component.
  if (operation == platform::opRemove && component == printer_) printer_ = nullptr;
}

void TFxFaxPrinterStatus::UpdateDisplay(bool first, bool last) {
  // A report with last set hides the window even if first is set too, and leaves the labels as
  // they were.
  if (last) {
    window_->Hide();
    return;
  }
  // The labels are filled before the window is shown, so it does not open with the texts of an
  // earlier job.
  Refresh();
  if (first) window_->Show();
}

void TFxFaxPrinterStatus::Refresh() {
  if (printer_ == nullptr) return;
  file_label_->SetCaption("File: " + printer_->FileName());
  const std::uint32_t page = printer_->CurrentPage();
  // Page 0 means that no page has begun. With page 2 and a range ending at 5 the text is "Printing
  // page 2 of 5".
  page_label_->SetCaption(page == 0 ? std::string("Starting")
                                    : "Printing page " + std::to_string(page) + " of " +
                                          std::to_string(printer_->LastPage()));
}

}  // namespace faxui

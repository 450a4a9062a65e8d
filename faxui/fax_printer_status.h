// TFxFaxPrinterStatus: the window a fax printer shows while it prints: the
// file, the page being printed and of how many, and a Cancel button that
// stops the job before the next page. Hidden until printing starts; shown
// centred on the screen and application-modal, so nothing else can start
// on the printer while the job yields to the message loop. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/core/component.h"

namespace platform {
class TButton;
class TForm;
class TLabel;
}  // namespace platform

namespace faxui {

class TFxFaxPrinter;

class TFxFaxPrinterStatus : public platform::TComponent {
 public:
  explicit TFxFaxPrinterStatus(platform::TComponent* owner);
  ~TFxFaxPrinterStatus() override;

  // The window's caption (default "Print Status").
  std::string Caption() const;
  void SetCaption(const std::string& caption);

  // The printer whose job is shown (not owned; forgotten when it leaves
  // the owner of both); TFxFaxPrinter's SetStatusDisplay sets it.
  TFxFaxPrinter* FaxPrinter() const { return printer_; }
  void SetFaxPrinter(TFxFaxPrinter* printer) { printer_ = printer; }

  // Called by the printer: `first` shows the window, `last` hides it, and
  // every call shows the printer's file and page as they are now.
  void UpdateDisplay(bool first, bool last);

  // The window (owned); hidden while no job runs.
  platform::TForm& Window() const { return *window_; }
  // Pushes Cancel, as the operator does.
  void ClickCancel();

 protected:
  // Forgets its printer when that component goes.
  void Notification(platform::TComponent* component, platform::TOperation operation) override;

 private:
  void Refresh();

  TFxFaxPrinter* printer_ = nullptr;
  std::unique_ptr<platform::TForm> window_;
  platform::TLabel* file_label_;
  platform::TLabel* page_label_;
  platform::TButton* cancel_button_;
};

}  // namespace faxui

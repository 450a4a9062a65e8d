// TFxFaxStatus: the status window of a fax session, driven by the fax
// component it is attached to (its Fax) through UpdateDisplay: the first
// report opens it, every report refreshes it, the last closes it (with the
// fax component's ConstantStatus the engine sends no last report between
// calls, so the window stays open). It shows the remote station, the
// connection rate, the resolution and line width, the page being received
// and of how many when known, the bytes of that page received, the
// progress text and the time since the window opened. Its Cancel button
// ends the session through the fax component's CancelSession.
//
// A fax component attaches the first free status window among its owner's
// components when it is created, or the one given to its SetStatusDisplay.
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fax/receive_fax.h"

namespace platform {
class TButton;
class TForm;
class TLabel;
}  // namespace platform

namespace faxui {

class TFxFaxStatus : public fax::TFxAbstractFaxStatus {
 public:
  // Joins `owner` (may be null); the window is made hidden.
  explicit TFxFaxStatus(platform::TComponent* owner);
  ~TFxFaxStatus() override;

  // The window's caption (default empty).
  std::string Caption() const;
  void SetCaption(const std::string& caption);

  // Opens the window on `first`, closes it on `last`, and refreshes its
  // values from Fax() on every call (nothing without a Fax).
  void UpdateDisplay(bool first, bool last) override;

  // The window (owned).
  platform::TForm& Window() const { return *window_; }
  // The value shown beside `label` ("Station", "Rate", "Resolution",
  // "Width", "Page", "Bytes", "Status", "Elapsed"); "" for another label.
  std::string Value(const std::string& label) const;
  // Pushes Cancel, as the operator does.
  void ClickCancel();

 protected:
  // Forgets its Fax when that component goes.
  void Notification(platform::TComponent* component, platform::TOperation operation) override;

 private:
  struct Row {
    std::string label;
    platform::TLabel* value;
  };
  void Refresh();

  std::unique_ptr<platform::TForm> window_;
  std::vector<Row> rows_;
  platform::TButton* cancel_button_;
  std::int64_t opened_micros_ = 0;
};

}  // namespace faxui

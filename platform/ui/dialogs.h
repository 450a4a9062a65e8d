// The dialog service: message boxes, the printer set-up dialog and the beep,
// reached through one injectable object so that tests answer the dialogs
// and count the beeps. The default service shows Qt dialogs. GUI thread
// only.
#pragma once

#include <string>

#include "platform/ui/forms.h"

class QPrinter;

namespace platform {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
// The button set of a message box.
enum class TMsgDlgButtons { mbOK, mbOKCancel, mbYesNo, mbYesNoCancel };
// The kinds of the system beep (MessageBeep): default, error, warning, ...
enum class TBeepKind { bkDefault, bkError, bkWarning, bkInformation, bkQuestion };

struct MessageBoxRequest {
  std::string text;     // Windows-1252
  std::string caption;  // empty: the type's own title ("Warning", "Error", ...)
  TMsgDlgType type = TMsgDlgType::mtInformation;
  TMsgDlgButtons buttons = TMsgDlgButtons::mbOK;
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  // Shows the box modally; returns the button chosen (mrOk, mrYes, mrNo,
  // mrCancel); closing the box without a choice gives mrCancel, or mrNo /
  // mrOk for a box without a Cancel button.
  virtual TModalResult MessageBox(const MessageBoxRequest& request) = 0;
  // Runs the printer set-up dialog on `printer` modally; true when the user
  // accepted (the printer then holds the choice), false when cancelled.
  virtual bool PrinterSetup(QPrinter& printer) = 0;
  virtual void Beep(TBeepKind kind) = 0;
};

// The service in use (the Qt one unless another was installed).
DialogService& Dialogs();
// Installs `service` (not owned; nullptr restores the Qt one) and returns
// the one it replaces.
DialogService* SetDialogService(DialogService* service);

// The title a box of `type` gets when its caption is empty: "Warning",
// "Error", "Information", "Confirm", or the application title.
std::string DefaultCaption(TMsgDlgType type);

// Shorthands through Dialogs().
TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons);
void MessageBeep(TBeepKind kind = TBeepKind::bkDefault);
// The printer that printing uses; the set-up dialog changes it.
QPrinter& CurrentPrinter();
bool PrinterSetupDialog();

}  // namespace platform

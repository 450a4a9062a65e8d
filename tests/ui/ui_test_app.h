// The application object shared by the tests of one binary, and a dialog
// service that answers from a script and counts beeps.
#pragma once

#include <deque>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"

namespace platform::testing {

inline TApplication& App() {
  static int argc = 1;
  static char name[] = "ui_test";
  static char* argv[] = {name, nullptr};
  static TApplication* app = new TApplication(argc, argv);  // lives to the end
  return *app;
}

class ScriptedDialogs : public DialogService {
 public:
  ScriptedDialogs() : previous_(SetDialogService(this)) {}
  ~ScriptedDialogs() override { SetDialogService(previous_); }

  TModalResult MessageBox(const MessageBoxRequest& request) override {
    shown.push_back(request);
    if (answers.empty()) return mrCancel;
    TModalResult a = answers.front();
    answers.pop_front();
    return a;
  }
  bool PrinterSetup(QPrinter&) override {
    ++printer_setups;
    return printer_setup_answer;
  }
  void Beep(TBeepKind kind) override { beeps.push_back(kind); }

  std::deque<TModalResult> answers;
  std::vector<MessageBoxRequest> shown;
  std::vector<TBeepKind> beeps;
  int printer_setups = 0;
  bool printer_setup_answer = true;

 private:
  DialogService* previous_;
};

}  // namespace platform::testing

// TApplication: the program's application object. It owns the
// QApplication, the title, the forms (created in order; the first is the
// main form) and the application-wide exception handler. No exception ever
// crosses Qt's event loop: every handler of this layer and of the message
// loop runs inside the guard of platform/ui/handler_guard.h, and the
// QApplication's notify() catches whatever else escapes an event; a caught
// exception goes to OnException, or, with none assigned, is shown as an
// error message box. GUI thread only; one instance per process.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/forms.h"

namespace platform {

using TExceptionEvent = std::function<void(TControl* sender, std::exception_ptr error)>;

class TApplication {
 public:
  // Creates the QApplication (argc and argv must outlive the object) and
  // installs the exception guard's handler. A QApplication that exists
  // already is used as it is (its notify() is then not guarded; the
  // layer's own guard still is).
  TApplication(int& argc, char** argv);
  // Destroys the forms, last created first, then the QApplication.
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // The one instance; nullptr when none exists.
  static TApplication* Instance();

  // The command line as the constructor left it, after the QApplication it
  // made had taken out Qt's own options ("-platform offscreen"):
  // ParamStr(0) is the program, 1..ParamCount() the arguments; "" outside.
  int ParamCount() const { return static_cast<int>(args_.size()) - 1; }
  std::string ParamStr(int index) const {
    return index >= 0 && index < static_cast<int>(args_.size()) ? args_[static_cast<size_t>(index)] : std::string();
  }

  // The application's title (message boxes of kind mtCustom carry it);
  // window captions stay exactly as set.
  std::string Title() const { return title_; }
  void SetTitle(std::string title);

  // Constructs a form of class F, keeps it until the application ends and
  // runs its OnCreate; the first form created becomes the main form. Forms
  // other than the main form stay hidden until shown.
  template <class F, class... Args>
  F* CreateForm(Args&&... args) {
    auto form = std::make_unique<F>(std::forward<Args>(args)...);
    F* raw = form.get();
    Adopt(std::move(form));
    return raw;
  }
  TForm* MainForm() const { return main_form_; }
  const std::vector<TForm*>& Forms() const { return forms_; }

  // Shows the main form and runs the message loop until Terminate, Halt or
  // the closing of the main form; returns the exit code (0 unless Halt gave
  // another). Closing the last window does not end the loop by itself.
  int Run();
  // A request to end the program. With OnEnding set, it calls OnEnding
  // (once until OnEnding has returned; a request inside it is dropped),
  // which ends the program in its own time (Halt); without it, the loop
  // ends once the current handler returns. Every request to end from
  // outside the program comes here: the main form closed (its title bar,
  // Alt+F4) and a quit of the window system or the session manager's end
  // of the session (QEvent::Quit, commitDataRequest).
  void Terminate();
  bool Terminated() const { return terminated_; }
  // The program's one ending path, set by the program; empty by default.
  std::function<void()> OnEnding;
  // Ends the program at once: the forms are destroyed (their OnDestroy
  // handlers run, last created first) and the process exits with `code`;
  // nothing after the call runs.
  [[noreturn]] void Halt(int code);
  // Handles the pending messages and events, then returns.
  void ProcessMessages();

  // The application-wide exception handler; `sender` is the control whose
  // handler raised, or nullptr (message loop, timers, posted messages).
  TExceptionEvent OnException;
  // Passes `error` to OnException, or shows it as an error message box.
  // Never throws.
  void HandleException(TControl* sender, std::exception_ptr error);

  // The text of an exception: what() of a std::exception, else "Unknown
  // exception".
  static std::string ExceptionText(std::exception_ptr error);

 private:
  void Adopt(std::unique_ptr<TForm> form);
  void Forget(TForm* form);
  void DestroyForms();
  friend class TForm;

  std::unique_ptr<QApplication> qt_;
  std::vector<std::string> args_;
  std::string title_;
  std::vector<TForm*> forms_;  // owned, in creation order
  TForm* main_form_ = nullptr;
  UncaughtExceptionHandler previous_handler_;
  bool terminated_ = false;
  bool in_ending_ = false;  // OnEnding is running
  QMetaObject::Connection session_end_;  // commitDataRequest -> Terminate
};

}  // namespace platform

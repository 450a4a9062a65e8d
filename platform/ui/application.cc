#include "platform/ui/application.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QSessionManager>
#include <cstdio>
#include <cstdlib>

#include "platform/core/message_loop.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/native_windows.h"

namespace platform {
namespace {

TApplication* g_instance = nullptr;

// Catches what escapes an event handler outside the layer's own guard, so
// that nothing unwinds through Qt's loop.
class GuardedQApplication : public QApplication {
 public:
  using QApplication::QApplication;
  // A quit from the window system (the session's end) is a request to end
  // like any other: with an ending path set, it takes that path instead of
  // ending the loop under the program's feet.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::Quit && g_instance && g_instance->OnEnding) {
      event->ignore();
      g_instance->Terminate();
      return true;
    }
    return QApplication::event(event);
  }
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      if (g_instance) g_instance->HandleException(TControl::FiringControl(), std::current_exception());
      return true;
    }
  }
};

}  // namespace

TApplication::TApplication(int& argc, char** argv) {
  if (!QApplication::instance()) qt_ = std::make_unique<GuardedQApplication>(argc, argv);
  // The program ends only by Terminate or Halt: a window closed, whichever
  // it is, never ends the loop on its own.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // The session manager's end of the session is a request to end, like
  // closing the main form.
  session_end_ = QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [](QSessionManager&) {
    if (g_instance) g_instance->Terminate();
  });
  // Copied after Qt has taken its own options ("-platform offscreen") out.
  for (int i = 0; i < argc && argv[i]; ++i) args_.emplace_back(argv[i]);
  // On X11, windows with the screen's own colormap (see native_windows.h).
  UseDefaultColormapForNativeWindows();
  g_instance = this;
  previous_handler_ = SetUncaughtExceptionHandler(
      [this](std::exception_ptr e) { HandleException(TControl::FiringControl(), e); });
  // Posted and sent messages and loop timers of the message loop run in the
  // same guard as the controls' handlers.
  SetHandlerGuard([](const std::function<void()>& handler) { RunGuarded(handler); });
}

TApplication::~TApplication() {
  QObject::disconnect(session_end_);
  DestroyForms();
  SetHandlerGuard(nullptr);
  SetUncaughtExceptionHandler(std::move(previous_handler_));
  g_instance = nullptr;
  qt_.reset();
}

TApplication* TApplication::Instance() { return g_instance; }

// Kept here only: as Qt's display name the window system would append it
// to every window's caption.
void TApplication::SetTitle(std::string title) { title_ = std::move(title); }

void TApplication::Adopt(std::unique_ptr<TForm> form) {
  TForm* raw = form.release();
  forms_.push_back(raw);
  if (!main_form_) main_form_ = raw;
  // Runs after the form is listed, so code called from here already finds it in Forms() and, if it
  // is the first, as MainForm().
  raw->AfterConstruction();
}

void TApplication::Forget(TForm* form) {
  std::erase(forms_, form);
  if (main_form_ == form) main_form_ = nullptr;
}

void TApplication::DestroyForms() {
  while (!forms_.empty()) {
    TForm* form = forms_.back();
    delete form;  // its destructor calls Forget
  }
  main_form_ = nullptr;
}

int TApplication::Run() {
  // A Terminate before exec() has no loop to stop, so the flag is tested here and again after
  // Show, whose handlers may set it.
  if (terminated_) return 0;
  if (main_form_) RunGuarded([this] { main_form_->Show(); });
  if (terminated_) return 0;
  return QApplication::exec();
}

void TApplication::Terminate() {
  if (OnEnding) {
    if (in_ending_) return;
    in_ending_ = true;
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{in_ending_};
    RunGuarded([this] { OnEnding(); });
    return;
  }
  terminated_ = true;
  QCoreApplication::exit(0);
}

void TApplication::Halt(int code) {
  terminated_ = true;
  DestroyForms();
  std::fflush(nullptr);
  std::exit(code);
}

void TApplication::ProcessMessages() { platform::ProcessMessages(); }

std::string TApplication::ExceptionText(std::exception_ptr error) {
  try {
    // A null pointer skips the rethrow and ends at the fixed text, as does an exception not
    // derived from std::exception.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Unknown exception";
}

void TApplication::HandleException(TControl* sender, std::exception_ptr error) {
  try {
    if (OnException) {
      OnException(sender, error);
      return;
    }
    MessageBoxRequest box;
    box.text = ExceptionText(error);
    box.caption = title_;
    box.type = TMsgDlgType::mtError;
    Dialogs().MessageBox(box);
  } catch (...) {
    // The handler itself failed; there is no one left to tell.
  }
}

}  // namespace platform

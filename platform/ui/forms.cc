#include "platform/ui/forms.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "platform/ui/application.h"

namespace platform {

// The form's top-level widget: turns the window system's close request into
// the form's Close and follows the window state it is given.
class TForm::Window : public QWidget {
 public:
  explicit Window(TForm* form) : form_(form) {}
  void Detach() { form_ = nullptr; }
  // Destroys the native window; the next show creates a fresh one. Not
  // while the window system's close of this window is being handled.
  bool DropNativeWindow() {
    if (closing_ || !testAttribute(Qt::WA_WState_Created)) return false;
    destroy(true, true);
    return true;
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // Refused at once so that Qt does not hide the window by itself; Close decides what happens to
    // it.
    event->ignore();
    if (form_ && !closing_) {
      // Stops a second close request from running the handlers again while the first waits, for
      // example on a message box opened in OnCloseQuery.
      closing_ = true;
      TForm* form = form_;
      RunGuarded([form] { form->CloseFromWindowSystem(); });
      closing_ = false;
    }
  }

 private:
  TForm* form_;
  bool closing_ = false;
};

namespace {

constexpr Qt::WindowStates kQtState[] = {Qt::WindowNoState, Qt::WindowMinimized, Qt::WindowMaximized};
constexpr Qt::WindowStates kQtStateBits = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;

std::vector<std::string_view> FormAncestry(std::string_view own) {
  std::vector<std::string_view> a;
  // An empty name or "TForm" adds nothing, so "TForm" appears once; "TForm1" goes in front of it.
  if (!own.empty() && own != "TForm") a.push_back(own);
  for (std::string_view c : {"TForm", "TCustomForm", "TScrollingWinControl", "TWinControl", "TControl",
                             "TComponent", "TPersistent", "TObject"})
    a.push_back(c);
  return a;
}

}  // namespace

TForm::TForm(std::string_view class_name)
    : TWinControl(nullptr, new Window(this), FormAncestry(class_name)), TComponent(nullptr) {
  StoreVisible(false);
  Widget()->resize(320, 240);
}

TForm::~TForm() {
  // OnDestroy runs first, while the endpoint and the controls still exist.
  if (!destroyed_fired_) {
    destroyed_fired_ = true;
    Fire(OnDestroy);
  }
  // The endpoint's callback holds `this`, so it must go before the form does.
  if (handle_) DestroyEndpoint(handle_);
  // Wakes a ShowModal still waiting on this form; it finds the widget gone and returns mrCancel.
  if (modal_loop_) modal_loop_->quit();
  // The window outlives this body, so it must forget the form before a late close event arrives.
  static_cast<Window*>(Widget())->Detach();
  if (auto* app = TApplication::Instance()) app->Forget(this);
}

void TForm::AfterConstruction() { Fire(OnCreate); }

EndpointId TForm::Handle() {
  if (!handle_) {
    handle_ = CreateEndpoint(std::string(ClassName()),
                             [this](std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
                               // Caught here, while the form is still the
                               // sender; a failed message answers 0.
                               FiringScope scope(this);
                               std::intptr_t result = 0;
                               RunGuarded([&] { result = WndProc(msg, wparam, lparam); });
                               return result;
                             });
  }
  return handle_;
}

std::intptr_t TForm::WndProc(std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; }

void TForm::PlaceOnFirstShow() {
  if (placed_) return;
  placed_ = true;
  // poDefault: the window manager places the window (only the size counts).
  if (position_ == TPosition::poDefault) Widget()->setAttribute(Qt::WA_Moved, false);
  if (position_ != TPosition::poScreenCenter) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  QRect r = Widget()->geometry();
  r.moveCenter(area.center());
  Widget()->move(r.topLeft());
}

bool TForm::Showing() const { return Widget() && Widget()->isVisible(); }

void TForm::SetVisible(bool visible) {
  bool was = Visible();
  StoreVisible(visible);
  if (visible) {
    if (was && Showing()) return;
    DropStaleNativeWindow();
    PlaceOnFirstShow();
    ApplyTabOrder();
    switch (state_) {
      case TWindowState::wsMinimized: Widget()->showMinimized(); break;
      case TWindowState::wsMaximized: Widget()->showMaximized(); break;
      case TWindowState::wsNormal: Widget()->showNormal(); break;
    }
    native_state_ = state_;
    Realign();
    if (OnShow) OnShow(this);
  } else {
    if (!was && !Showing()) return;
    Widget()->hide();
    // Once the window system's notices about the unmapping are in; not
    // now, as this may run inside the window system's close of the window.
    QTimer::singleShot(0, Widget(), [this] { DropStaleNativeWindow(); });
    if (OnHide) OnHide(this);
  }
}

bool TForm::NativeWindowStale() const {
  if (!Widget()->testAttribute(Qt::WA_WState_Created)) return false;
  return native_state_ != state_ || (Widget()->windowState() & kQtStateBits) != kQtState[static_cast<int>(state_)];
}

void TForm::DropStaleNativeWindow() {
  if (Showing() || !NativeWindowStale()) return;
  // The geometry the form had stays the form's: a fresh native window is
  // placed where the form says.
  const QRect geometry = Widget()->geometry();
  if (static_cast<Window*>(Widget())->DropNativeWindow()) {
    native_state_ = TWindowState::wsNormal;
    Widget()->setGeometry(geometry);
  }
}

void TForm::SetWindowState(TWindowState state) {
  state_ = state;
  // A hidden window takes its state when it is next shown (SetVisible).
  // Handing it to Qt now would, on X11, map the window again as it leaves
  // the minimised state. A native window kept from an earlier showing in
  // another state goes: its window-manager hints (the initial iconic
  // state) and Qt's view of its state, which Qt takes from the window
  // manager's notices after the unmapping, would otherwise outlive the
  // change and bring the window back iconified.
  if (!Showing()) {
    DropStaleNativeWindow();
    return;
  }
  Widget()->setWindowState(kQtState[static_cast<int>(state)]);
  Widget()->setVisible(true);
  native_state_ = state;
}

void TForm::Close() {
  bool can_close = true;
  if (OnCloseQuery) OnCloseQuery(this, can_close);
  if (!can_close) return;
  auto* app = TApplication::Instance();
  bool main = app && app->MainForm() == this;
  TCloseAction action = main ? TCloseAction::caFree : TCloseAction::caHide;
  if (OnClose) OnClose(this, action);
  if (action == TCloseAction::caNone) return;
  // Tested before the main form and the action, so for a modal form anything but caNone just ends
  // the loop and ShowModal does the hiding. A result already set, such as mrOk, is kept.
  if (modal_loop_) {
    if (modal_result_ == mrNone) modal_result_ = mrCancel;
    modal_loop_->quit();
    return;
  }
  if (main) {
    app->Terminate();
    return;
  }
  switch (action) {
    case TCloseAction::caHide: SetVisible(false); break;
    case TCloseAction::caMinimize: SetWindowState(TWindowState::wsMinimized); break;
    case TCloseAction::caFree: Release(); break;
    case TCloseAction::caNone: break;
  }
}

void TForm::CloseFromWindowSystem() { Close(); }

void TForm::Release() {
  if (release_pending_) return;
  release_pending_ = true;
  // Watches the widget: if the form is deleted before the timer fires, `alive` is null and `self`
  // is not touched.
  QPointer<QWidget> alive(Widget());
  TForm* self = this;
  QTimer::singleShot(0, [alive, self] {
    if (alive) RunGuarded([self] { delete self; });
  });
}

TModalResult TForm::ShowModal() {
  modal_result_ = mrNone;
  Widget()->setWindowModality(Qt::ApplicationModal);
  SetVisible(true);
  QEventLoop loop;
  modal_loop_ = &loop;
  QPointer<QWidget> alive(Widget());
  // OnShow may already have set a result, when there was no loop to quit; waiting now would hang.
  if (modal_result_ == mrNone) loop.exec();
  // The form was destroyed during the loop, so no member may be read after this point.
  if (!alive) return mrCancel;
  modal_loop_ = nullptr;
  SetVisible(false);
  Widget()->setWindowModality(Qt::NonModal);
  return modal_result_;
}

void TForm::SetModalResult(TModalResult result) {
  modal_result_ = result;
  if (modal_loop_ && result != mrNone) modal_loop_->quit();
}

// The displaced handler runs last, so its choice of action wins. `handler` is called without a
// test and must not be empty.
void TForm::ChainOnClose(TCloseEvent handler) {
  TCloseEvent previous = std::move(OnClose);
  OnClose = [handler = std::move(handler), previous = std::move(previous)](TControl* sender, TCloseAction& action) {
    handler(sender, action);
    if (previous) previous(sender, action);
  };
}

}  // namespace platform

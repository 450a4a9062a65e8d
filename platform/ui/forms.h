// TForm: a top-level window holding controls. Caption, position and size,
// window state, show and hide, close with its close action and the
// OnCloseQuery / OnClose handlers, the OnCreate / OnShow / OnHide /
// OnDestroy events and modal use. A form is also a component (the owner of
// ports, timers, record views...: they are freed after OnDestroy, while the
// controls still exist) and has a message endpoint for posted and sent
// messages. GUI thread only.
#pragma once

#include <QEventLoop>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/component.h"
#include "platform/core/message_loop.h"
#include "platform/ui/control.h"

namespace platform {

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };

// Results of a modal form or message box; 0 means "still open".
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;

using TCloseEvent = std::function<void(TControl* sender, TCloseAction& action)>;
using TCloseQueryEvent = std::function<void(TControl* sender, bool& can_close)>;

enum class TPosition { poDesigned, poDefault, poScreenCenter };

class TForm : public TWinControl, public TComponent {
 public:
  // `class_name` is the form's own class ("TForm1"); it heads the ancestry,
  // followed by "TForm", "TCustomForm", ... An empty name makes a plain TForm.
  explicit TForm(std::string_view class_name = {});
  // Fires OnDestroy (guarded), destroys the endpoint, frees the owned
  // components, then deletes the controls and the window.
  ~TForm() override;

  // One name for the control and the component.
  std::string Name() const override { return TControl::Name(); }
  void SetName(const std::string& name) {
    TControl::SetName(name);
    TComponent::SetName(name);
  }

  // The form's message endpoint (its window handle), created on first use;
  // every message posted or sent to it runs WndProc inside the exception
  // guard, with the form as the sender of a caught exception.
  EndpointId Handle();

  // Where the form appears when first shown: where SetBounds put it
  // (poDesigned, the default), where the window system likes (poDefault),
  // or centred on the screen.
  void SetPosition(TPosition position) { position_ = position; }

  // Runs OnCreate inside the exception guard. The application calls it
  // right after constructing a form; a form made elsewhere calls it itself
  // once its controls exist.
  void AfterConstruction();

  // Showing. SetVisible(true) shows the window in its window state and fires
  // OnShow when it was hidden; SetVisible(false) hides it and fires OnHide.
  void SetVisible(bool visible) override;
  bool Showing() const;
  TWindowState WindowState() const { return state_; }
  // Applies `state` at once to a showing window; a hidden one takes it when
  // it is next shown. A hidden form keeps no native window whose state
  // (Qt's, or the window system's hints) differs from the form's: such a
  // window is destroyed when the form's state changes, soon after the form
  // is hidden, or at the latest when it is shown again, and showing makes a
  // fresh one in the form's state.
  void SetWindowState(TWindowState state);

  // Close: OnCloseQuery may refuse; otherwise OnClose gets the action
  // (caHide, or caFree for the main form) and may change it. caNone keeps
  // the window; on the main form any other action ends the application's
  // loop; else caHide hides, caMinimize minimises and caFree destroys the
  // form once control is back in the message loop (Release; only for forms
  // made with new or CreateForm). A modal form
  // gets ModalResult mrCancel and its ShowModal returns. Closing the window
  // through the window system runs the same steps.
  void Close();
  // Destroys the form when control is back in the message loop.
  void Release();

  // Modal use: shows the form application-modal and runs a nested message
  // loop until ModalResult becomes non-zero (set by code, by a button's
  // ModalResult, or by Close); hides the form and returns the result.
  TModalResult ShowModal();
  TModalResult ModalResult() const { return modal_result_; }
  void SetModalResult(TModalResult result);

  // Installs `handler` in front of the current OnClose: it runs first, then
  // the handler it displaced, with the same action variable.
  void ChainOnClose(TCloseEvent handler);

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnDestroy;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

 protected:
  // The form's message procedure; the default answers 0 to every message.
  virtual std::intptr_t WndProc(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam);

 private:
  class Window;
  void CloseFromWindowSystem();
  void PlaceOnFirstShow();
  // True when the form has a native window in a state other than its own.
  bool NativeWindowStale() const;
  // Destroys a hidden form's stale native window (see SetWindowState).
  void DropStaleNativeWindow();

  EndpointId handle_ = 0;
  TPosition position_ = TPosition::poDesigned;
  bool placed_ = false;
  TWindowState state_ = TWindowState::wsNormal;
  // The state the native window was last shown in or set to.
  TWindowState native_state_ = TWindowState::wsNormal;
  TModalResult modal_result_ = mrNone;
  QEventLoop* modal_loop_ = nullptr;
  bool destroyed_fired_ = false;
  bool release_pending_ = false;
};

}  // namespace platform

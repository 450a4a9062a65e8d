// Forms and the application object: close actions and the close-handler
// chain, modal use, message boxes answered by the test, the exception guard
// around clicks, timers and posted messages, and ending the program at once.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <QTimer>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/ui/buttons.h"
#include "platform/ui/containers.h"
#include "platform/ui/edits.h"
#include "platform/ui/timer.h"
#include "tests/ui/ui_test_app.h"

namespace platform {
namespace {

using testing::App;
using testing::ScriptedDialogs;

// Records what reached the application's exception handler.
class GuardTest : public ::testing::Test {
 protected:
  // The application object is one static instance used by the whole test binary, so this handler
  // sits in shared state. It captures the fixture and appends to both vectors together, so
  // senders[i] and texts[i] describe the same exception.
  void SetUp() override {
    App().OnException = [this](TControl* sender, std::exception_ptr e) {
      senders.push_back(sender);
      texts.push_back(TApplication::ExceptionText(e));
    };
  }
  // The handler holds a pointer to this fixture while the application outlives it, so it must be
  // cleared before the fixture dies. The error-box test below also needs the empty handler,
  // because a handler left installed would take the exception instead.
  void TearDown() override { App().OnException = nullptr; }
  std::vector<TControl*> senders;
  std::vector<std::string> texts;
};

TEST(FormsTest, CloseActionsOfASecondaryForm) {
  App();
  struct Case {
    TCloseAction action;
    bool visible_after;
    TWindowState state_after;
    bool destroyed;
  };
  const Case cases[] = {
      {TCloseAction::caNone, true, TWindowState::wsNormal, false},
      {TCloseAction::caHide, false, TWindowState::wsNormal, false},
      {TCloseAction::caMinimize, true, TWindowState::wsMinimized, false},
      {TCloseAction::caFree, false, TWindowState::wsNormal, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    // Each case gets its own heap form, because the caFree case has the form destroyed by the
    // library; a stack object would then be destroyed a second time at the end of its scope.
    auto* form = new TForm;
    bool destroyed = false;
    TCloseAction offered = TCloseAction::caNone;
    // Destruction is noted in a local flag, because after caFree the form pointer must not be
    // touched, not even to ask whether it is visible. The flag outlives the delete at the end of
    // the loop body, which fires this handler too.
    form->OnDestroy = [&](TControl*) { destroyed = true; };
    form->OnClose = [&](TControl*, TCloseAction& a) {
      offered = a;
      a = c.action;
    };
    form->Show();
    form->Close();
    EXPECT_EQ(offered, TCloseAction::caHide);  // the default for a form that is not the main one
    QCoreApplication::processEvents();        // caFree takes effect back in the loop
    EXPECT_EQ(destroyed, c.destroyed);
    if (!destroyed) {
      EXPECT_EQ(form->Visible(), c.visible_after);
      EXPECT_EQ(form->WindowState(), c.state_after);
      delete form;
    }
  }
}

TEST(FormsTest, CloseQueryRefusesAndWindowSystemCloseRunsTheSameSteps) {
  App();
  TForm form;
  bool allow = false;
  int closes = 0;
  // The handler reads allow by reference, so one handler first refuses and later permits. While it
  // refuses, closes stays 0, which shows that OnClose is not reached until the query has agreed.
  form.OnCloseQuery = [&](TControl*, bool& can) { can = allow; };
  form.OnClose = [&](TControl*, TCloseAction&) { ++closes; };
  form.Show();
  form.Close();
  EXPECT_TRUE(form.Showing());
  EXPECT_EQ(closes, 0);
  allow = true;
  form.Widget()->close();  // as the title bar's close button does
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(form.Showing());
  EXPECT_FALSE(form.Visible());
}

// One action variable is passed along the whole chain. It starts as caHide, logged as 1 by the
// second hook; the first hook then sets caFree, so the form's own handler logs 2; the outer
// handler finally sets caNone, and the form stays open.
TEST(FormsTest, CloseHandlerChainRunsLastInstalledFirstWithOneActionVariable) {
  App();
  TForm form;
  std::vector<std::string> order;
  form.OnClose = [&](TControl*, TCloseAction& a) {
    order.push_back("form:" + std::to_string(static_cast<int>(a)));
  };
  // Two hooks installed after the form's own handler, as settings
  // components do at their construction.
  form.ChainOnClose([&](TControl*, TCloseAction& a) {
    order.push_back("first");
    a = TCloseAction::caFree;
  });
  form.ChainOnClose([&](TControl*, TCloseAction& a) {
    order.push_back("second:" + std::to_string(static_cast<int>(a)));
  });
  form.Show();
  QPointer<QWidget> widget(form.Widget());
  // The hooks' caFree would destroy the form; the owner's handler sees it
  // last and could still refuse, so refuse here to keep the stack object.
  form.OnClose = [inner = form.OnClose, &order](TControl* s, TCloseAction& a) {
    inner(s, a);
    order.push_back("outer");
    a = TCloseAction::caNone;
  };
  form.Close();
  EXPECT_EQ(order, (std::vector<std::string>{"second:1", "first", "form:2", "outer"}));
  EXPECT_TRUE(form.Showing());
}

TEST(FormsTest, MainFormCloseEndsTheLoop) {
  TApplication& app = App();
  auto* main = app.CreateForm<TForm>("TMainForm");
  ASSERT_EQ(app.MainForm(), main);
  auto* second = app.CreateForm<TForm>("TSecond");
  EXPECT_FALSE(second->Visible());  // forms after the first stay hidden
  TCloseAction offered = TCloseAction::caNone;
  // The handler only records the action and leaves it unchanged, so the offered caFree stands. A
  // secondary form is offered caHide at this point.
  main->OnClose = [&](TControl*, TCloseAction& a) { offered = a; };
  // Run blocks, so the close is queued beforehand and happens once the loop is turning. Without it
  // nothing in this test would end the loop.
  QTimer::singleShot(0, [main] { main->Close(); });
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(offered, TCloseAction::caFree);
  EXPECT_TRUE(app.Terminated());
  // Both forms still exist when Run returns and are deleted by hand. The application is shared by
  // later tests, so a form left behind would stay registered there, and the check above that the
  // first created form becomes MainForm needs a start without one.
  delete second;
  delete main;
  EXPECT_EQ(app.MainForm(), nullptr);
  EXPECT_TRUE(app.Forms().empty());
}

TEST(FormsTest, CreateShowDestroyEventsAndModalUse) {
  App();
  std::vector<std::string> events;
  auto form = std::make_unique<TForm>();
  form->OnCreate = [&](TControl*) { events.push_back("create"); };
  form->OnShow = [&](TControl*) { events.push_back("show"); };
  form->OnHide = [&](TControl*) { events.push_back("hide"); };
  form->OnDestroy = [&](TControl*) { events.push_back("destroy"); };
  // OnCreate was assigned after the constructor had finished, so this explicit call is what raises
  // it. CreateForm is not used here.
  form->AfterConstruction();
  auto* ok = new TButton(form.get());
  ok->SetModalResult(mrOk);
  form->SetCaption("Dialog");
  form->SetBounds(10, 20, 200, 100);
  EXPECT_EQ(form->Caption(), "Dialog");
  EXPECT_EQ(form->Width(), 200);

  // ShowModal does not return until the dialog is answered, so the click has to be queued first.
  // It gives the form the button's mrOk, which ends the modal loop; the Close queued further down
  // sets no result of its own and yields mrCancel.
  QTimer::singleShot(0, [ok] { QTest::mouseClick(ok->Widget(), Qt::LeftButton); });
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_FALSE(form->Showing());

  QTimer::singleShot(0, [&] { form->Close(); });
  EXPECT_EQ(form->ShowModal(), mrCancel);

  // The form is destroyed before the comparison so that "destroy" is in the list. The two modal
  // runs account for the two show and hide pairs.
  form.reset();
  EXPECT_EQ(events, (std::vector<std::string>{"create", "show", "hide", "show", "hide", "destroy"}));
}

TEST(FormsTest, MessageBoxAnsweredByTheTestAndBeepsCounted) {
  App();
  ScriptedDialogs dialogs;
  // Answers are taken from the front, one per box: the first click gets mrNo and deletes nothing,
  // the second gets mrYes and raises deleted to 1. Once the queue is empty, further boxes would
  // return mrCancel.
  dialogs.answers = {mrNo, mrYes};
  TForm form;
  auto* remove = new TButton(&form);
  int deleted = 0;
  remove->OnClick = [&](TControl*) {
    if (MessageDlg("You are about to delete the selected entry x.\rDo you wish to continue deletion?",
                   TMsgDlgType::mtWarning, TMsgDlgButtons::mbYesNo) == mrYes)
      ++deleted;
  };
  form.Show();
  QTest::mouseClick(remove->Widget(), Qt::LeftButton);
  EXPECT_EQ(deleted, 0);
  QTest::mouseClick(remove->Widget(), Qt::LeftButton);
  EXPECT_EQ(deleted, 1);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].type, TMsgDlgType::mtWarning);
  EXPECT_EQ(dialogs.shown[0].buttons, TMsgDlgButtons::mbYesNo);
  EXPECT_EQ(DefaultCaption(dialogs.shown[0].type), "Warning");
  EXPECT_EQ(DefaultCaption(TMsgDlgType::mtInformation), "Information");

  MessageBeep();
  MessageBeep(TBeepKind::bkError);
  EXPECT_EQ(dialogs.beeps.size(), 2u);
  EXPECT_EQ(dialogs.beeps[0], TBeepKind::bkDefault);

  dialogs.printer_setup_answer = false;
  EXPECT_FALSE(PrinterSetupDialog());
  EXPECT_EQ(dialogs.printer_setups, 1);
}

TEST_F(GuardTest, ExceptionFromAClickReachesTheHandlerWithItsSender) {
  TForm form;
  auto* button = new TButton(&form);
  button->OnClick = [](TControl*) { throw std::runtime_error("click failed"); };
  int after = 0;
  auto* edit = new TEdit(&form);
  edit->OnChange = [&](TControl*) { ++after; };
  form.Show();
  QTest::mouseClick(button->Widget(), Qt::LeftButton);
  // Setting the text raises OnChange, so after becomes 1 only if events are still delivered once
  // the click handler has thrown.
  edit->SetText("x");  // the layer goes on working
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "click failed");
  EXPECT_EQ(senders[0], button);
  EXPECT_EQ(after, 1);
}

TEST_F(GuardTest, ExceptionFromAQtTimerAndFromAnEventIsCaught) {
  QTimer::singleShot(0, [] { throw std::logic_error("timer failed"); });
  // An int is not derived from std::exception and carries no message, so ExceptionText falls back
  // to a fixed text. Neither lambda belongs to a control, which is why the sender is null.
  QTimer::singleShot(0, [] { throw 42; });
  QTest::qWait(20);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "timer failed");
  EXPECT_EQ(texts[1], "Unknown exception");
  EXPECT_EQ(senders[0], nullptr);
}

TEST(FormsTest, WithoutAHandlerTheExceptionIsShownAsAnErrorBox) {
  App().SetTitle("Quorvantis");
  // This takes the place of the real dialog service until the end of the test. With no answers
  // queued it returns mrCancel at once, so the error box cannot block the run.
  ScriptedDialogs dialogs;
  TForm form;
  auto* button = new TButton(&form);
  button->OnClick = [](TControl*) { throw std::runtime_error("File doesn't match panel"); };
  form.Show();
  QTest::mouseClick(button->Widget(), Qt::LeftButton);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "File doesn't match panel");
  EXPECT_EQ(dialogs.shown[0].type, TMsgDlgType::mtError);
  EXPECT_EQ(dialogs.shown[0].caption, "Quorvantis");
}

// A form that answers two posted messages, as the main window does.
class MessageForm : public TForm {
 public:
  MessageForm() : TForm("TMessageForm") {}
  std::vector<std::uint32_t> seen;

 protected:
  std::intptr_t WndProc(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) override {
    // The message is recorded before the throw, so the failing one counts in seen as well; the
    // wait in the test below relies on reaching a size of 2.
    seen.push_back(msg);
    if (msg == WM_USER + 2) throw std::runtime_error("posted message failed");
    return TForm::WndProc(msg, wparam, lparam);
  }
};

TEST_F(GuardTest, ExceptionFromAPostedMessageAndALoopTimerIsCaught) {
  MessageForm form;
  ASSERT_NE(form.Handle(), 0u);
  EXPECT_EQ(form.Handle(), form.Handle());
  // The message that throws is posted first on purpose: the second can only arrive if the loop
  // survives the exception.
  ASSERT_TRUE(PostMessage(form.Handle(), WM_USER + 2, 0, 0));
  ASSERT_TRUE(PostMessage(form.Handle(), WM_USER + 1, 0, 0));
  TTimer timer(&form);
  int ticks = 0;
  timer.SetInterval(5);
  timer.OnTimer = [&](TTimer* t) {
    ++ticks;
    // The timer must be disabled before the throw, since nothing after the throw runs. Left
    // enabled, it would fire again every 5 ms and push both ticks and texts past the expected
    // counts.
    t->SetEnabled(false);  // as a one-shot re-arm timer does
    throw std::runtime_error("timer failed");
  };
  EXPECT_TRUE(RunMessagesUntil([&] { return ticks > 0 && form.seen.size() == 2; }, std::chrono::seconds(5)));
  QTest::qWait(30);  // a disabled timer ticks no more
  EXPECT_EQ(ticks, 1);
  // Posted messages run in order; the failing one did not stop the next.
  EXPECT_EQ(form.seen, (std::vector<std::uint32_t>{WM_USER + 2, WM_USER + 1}));
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "posted message failed");
  EXPECT_EQ(senders[0], &form);
  EXPECT_EQ(texts[1], "timer failed");
  EXPECT_EQ(senders[1], nullptr);
  EXPECT_EQ(form.Components().size(), 1u);  // the timer is the form's component
}

TEST_F(GuardTest, ExceptionFromCreateDoesNotStopCreation) {
  struct Failing : TForm {
    // The handler is set inside the constructor because CreateForm raises OnCreate before it
    // returns, too early for the caller to assign one.
    Failing() { OnCreate = [](TControl*) { throw std::runtime_error("create failed"); }; }
  };
  auto* form = App().CreateForm<Failing>();
  EXPECT_EQ(texts, (std::vector<std::string>{"create failed"}));
  EXPECT_NE(std::find(App().Forms().begin(), App().Forms().end(), form), App().Forms().end());
  delete form;
}

TEST(FormsDeathTest, HaltDestroysTheFormsAndExitsAtOnce) {
  // In this style the child process starts the test binary afresh and runs up to the death
  // statement, instead of continuing from a fork of a process that already holds Qt state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The queued click calls Halt inside the loop, which destroys the form, so its OnDestroy writes
  // the expected text to stderr, and then exits with 0. If Run returned instead, the child would
  // exit with 3 and the test would fail.
  EXPECT_EXIT(
      {
        TApplication& app = App();
        auto* f = app.CreateForm<TForm>("TForm1");
        f->OnDestroy = [](TControl*) { std::fputs("form destroyed\n", stderr); };
        auto* exit = new TButton(f);
        exit->OnClick = [&app](TControl*) { app.Halt(0); };
        QTimer::singleShot(0, [exit] { exit->Click(); });
        app.Run();
        std::fputs("after run\n", stderr);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "form destroyed");
}

}  // namespace
}  // namespace platform

// The application object's command line and title, and OnEnter / OnExit
// against window activation: a control that opens a modal dialog when it
// is entered or clicked opens it once, and not again when its window comes
// back to the front. This binary makes its own application object, with
// Qt's options on the command line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/edits.h"
#include "platform/ui/forms.h"

namespace platform {
namespace {

TApplication& App() {
  static int argc = 4;
  static char a0[] = "zylosrvr", a1[] = "-platform", a2[] = "offscreen", a3[] = "faxes/01020001.APF";
  static char* argv[] = {a0, a1, a2, a3, nullptr};
  static TApplication* app = new TApplication(argc, argv);  // lives to the end
  return *app;
}

TEST(ApplicationTest, ParamStrSeesTheArgumentsWithoutQtsOptions) {
  TApplication& app = App();
  EXPECT_EQ(app.ParamCount(), 1);
  EXPECT_EQ(app.ParamStr(0), "zylosrvr");
  EXPECT_EQ(app.ParamStr(1), "faxes/01020001.APF");
}

TEST(ApplicationTest, TitleIsNotAddedToCaptions) {
  App().SetTitle("Quorvantis");
  EXPECT_EQ(App().Title(), "Quorvantis");
  // The window system appends Qt's display name to captions when one is set.
  EXPECT_NE(QGuiApplication::applicationDisplayName(), QStringLiteral("Quorvantis"));
  TForm form;
  form.SetCaption("Quor Vantis Server 1.0");
  form.Show();
  EXPECT_EQ(form.Widget()->windowTitle(), QStringLiteral("Quor Vantis Server 1.0"));
}

class FocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    form.SetBounds(0, 0, 300, 200);
    other = new TEdit(&form);
    other->SetBounds(0, 0, 120, 24);
    field = new TEdit(&form);
    field->SetBounds(0, 40, 120, 24);
    field->SetReadOnly(true);
    form.Show();
    QApplication::setActiveWindow(form.Widget());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.Widget()));
    other->SetFocus();
  }
  TForm form;
  TEdit* other = nullptr;
  TEdit* field = nullptr;
};

TEST_F(FocusTest, ActivatingTheWindowAgainRunsNeitherOnEnterNorOnExit) {
  int enters = 0, exits = 0;
  field->OnEnter = [&](TControl*) { ++enters; };
  field->OnExit = [&](TControl*) { ++exits; };
  field->SetFocus();
  EXPECT_EQ(enters, 1);

  TForm elsewhere;
  elsewhere.Show();
  QApplication::setActiveWindow(elsewhere.Widget());
  ASSERT_TRUE(QTest::qWaitForWindowActive(elsewhere.Widget()));
  QApplication::setActiveWindow(form.Widget());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.Widget()));
  ASSERT_TRUE(field->Widget()->hasFocus());
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(exits, 0);

  // The keyboard and code still enter and leave it.
  other->SetFocus();
  EXPECT_EQ(exits, 1);
  QTest::keyClick(other->Widget(), Qt::Key_Tab);
  EXPECT_EQ(enters, 2);
}

// The modem field: both a click and an entry open a modal dialog, which
// takes the window's activation while it is up.
TEST_F(FocusTest, ClickOnAnUnfocusedFieldOpensItsDialogOnce) {
  int opened = 0;
  auto open_dialog = [&] {
    if (++opened > 3) return;  // a runaway would reopen it without end
    TForm dialog;
    dialog.SetCaption("Select Device");
    QTimer::singleShot(0, [&] {
      QApplication::setActiveWindow(dialog.Widget());
      dialog.SetModalResult(mrOk);
    });
    dialog.ShowModal();
  };
  field->OnEnter = [&](TControl*) { open_dialog(); };
  field->OnClick = [&](TControl*) {
    if (!field->EnteredByClick()) open_dialog();
  };

  QTest::mouseClick(field->Widget(), Qt::LeftButton, {}, QPoint(10, 10));
  QApplication::setActiveWindow(form.Widget());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.Widget()));
  EXPECT_EQ(opened, 1);

  // Now focused, a click opens it again, once; so does entering by Tab.
  QTest::mouseClick(field->Widget(), Qt::LeftButton, {}, QPoint(10, 10));
  QApplication::setActiveWindow(form.Widget());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.Widget()));
  EXPECT_EQ(opened, 2);
  other->SetFocus();
  QTest::keyClick(other->Widget(), Qt::Key_Tab);
  QApplication::setActiveWindow(form.Widget());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.Widget()));
  EXPECT_EQ(opened, 3);
}

}  // namespace
}  // namespace platform

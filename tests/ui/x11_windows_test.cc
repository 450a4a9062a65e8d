// Forms as native X windows, on an X server of the test's own with a window
// manager (Xvfb, or Xorg with the dummy driver: ZYLO_X_SERVER=xorg-dummy):
// a form opened wholly inside another is on the screen as painted, and a
// hidden form that was shown minimised or maximised comes back normal.
// Screenshots: artifacts/x11/ in the build folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/containers.h"
#include "platform/ui/forms.h"
#include "platform/ui/string_grid.h"
#include "tests/ui/ui_test_app.h"
#include "tests/ui/x11_session.h"

namespace platform {
namespace {

using testing::App;
using testing::X11Session;

X11Session* g_session = nullptr;
std::string g_artifacts;

constexpr int kWaitMs = 60000;  // the machine may be loaded; these are deadlines, not delays

xcb_window_t Native(const TForm& form) { return static_cast<xcb_window_t>(form.Widget()->winId()); }

class X11WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_session->Error().empty()) GTEST_SKIP() << g_session->Error();
    App();
  }
  X11Session& X() { return *g_session; }
};

// The control center and a record window opened over it: the second form
// lies wholly inside the first. Both are painted; the screen as a
// screenshot tool reads it must show the second one's bar and grid, not
// black.
TEST_F(X11WindowsTest, AFormWhollyInsideAnotherIsOnTheScreenAsPainted) {
  TForm first;
  first.SetCaption("First form");
  first.SetBounds(120, 80, 660, 430);
  auto* back = new TPanel(&first);
  back->SetAlign(TAlign::alClient);
  back->SetColor(clSilver);
  first.Show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return X().View(Native(first)).viewable; }, kWaitMs));

  TForm second;
  second.SetCaption("Second form");
  second.SetBounds(185, 142, 435, 300);
  auto* bar = new TPanel(&second);
  bar->SetAlign(TAlign::alTop);
  bar->SetBounds(0, 0, 435, 41);
  bar->SetColor(clMaroon);
  bar->SetBevelOuter(TBevelCut::bvNone);
  auto* grid = new TStringGrid(&second);
  grid->SetAlign(TAlign::alClient);
  grid->SetColCount(3);
  grid->SetRowCount(12);
  second.Show();
  const xcb_window_t id = Native(second);
  // Painted: the window's own contents show the maroon bar.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto bar_pixel = X().WindowPixel(id, 200, 20);
        auto grid_pixel = X().WindowPixel(id, 200, 200);
        return X().View(id).viewable && bar_pixel == 0x800000u && grid_pixel && *grid_pixel > 0x404040u;
      },
      kWaitMs))
      << "the second form was never painted";
  auto origin = X().RootPosition(id);
  ASSERT_TRUE(origin);

  const std::string shot = g_artifacts + "/" + X().KindName() + "-form-inside-another.png";
  ASSERT_TRUE(X().RootScreenshot(shot));
  // The client area less a margin: the bar's colour at the top, and no
  // black pixel anywhere (the grid is light and has no text).
  const int w = 435 - 20, h = 300 - 20;
  std::vector<std::uint32_t> px = X11Session::PngPixels(shot, origin->first + 10, origin->second + 10, w, h);
  ASSERT_EQ(px.size(), std::size_t(w * h)) << shot;
  int black = 0;
  for (std::uint32_t p : px)
    if ((p >> 16) < 40 && ((p >> 8) & 0xff) < 40 && (p & 0xff) < 40) ++black;
  EXPECT_EQ(black, 0) << "black pixels of " << w * h << " in the second form's client area, see " << shot;
  EXPECT_EQ(px[10 * w + 190], 0x800000u) << "the bar, see " << shot;
  // Each sample of the screen is what the window itself holds.
  for (auto [x, y] : {std::pair{30, 20}, {200, 100}, {400, 280}, {30, 280}})
    EXPECT_EQ(X11Session::PngPixels(shot, origin->first + x, origin->second + y, 1, 1),
              std::vector<std::uint32_t>{X().WindowPixel(id, x, y).value_or(1u << 24)})
        << "at " << x << "," << y << ", see " << shot;
}

// Sequences a form goes through while the user does not look at it (the
// record write shows a hidden form minimised, closes it and sets it back to
// normal). Afterwards the hidden form's native window, if it keeps one,
// agrees with the form (Qt's state and WM_HINTS), whatever the window
// manager's notices about the unmapped window said; the next Show maps it
// normal: viewable, WM_STATE Normal, not _NET_WM_STATE_HIDDEN, not maximised.
enum class Step { kMinimized, kNormal, kMaximized, kShow, kShownOnScreen, kClose };
struct HiddenFormCase {
  const char* name;
  std::vector<Step> steps;
};

TEST_F(X11WindowsTest, AHiddenFormComesBackNormalWhateverItWentThrough) {
  using S = Step;
  const HiddenFormCase cases[] = {
      {"minimised, shown, closed, set normal", {S::kMinimized, S::kShow, S::kClose, S::kNormal}},
      {"open on screen, then minimised, closed, set normal",
       {S::kShow, S::kShownOnScreen, S::kMinimized, S::kShow, S::kClose, S::kNormal}},
      {"maximised, shown, closed, set normal", {S::kMaximized, S::kShow, S::kClose, S::kNormal}},
      {"the minimised round twice",
       {S::kMinimized, S::kShow, S::kClose, S::kNormal, S::kMinimized, S::kShow, S::kClose, S::kNormal}},
      {"minimised, shown and closed while hidden again", {S::kMinimized, S::kShow, S::kClose, S::kMinimized,
                                                          S::kNormal}},
  };
  static constexpr Qt::WindowStates kQtOf[] = {Qt::WindowNoState, Qt::WindowMinimized, Qt::WindowMaximized};
  for (const HiddenFormCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = std::make_unique<TForm>();
    form->SetCaption(std::string("Hidden form: ") + c.name);
    form->SetBounds(185, 142, 435, 300);
    for (Step s : c.steps) {
      switch (s) {
        case S::kMinimized: form->SetWindowState(TWindowState::wsMinimized); break;
        case S::kNormal: form->SetWindowState(TWindowState::wsNormal); break;
        case S::kMaximized: form->SetWindowState(TWindowState::wsMaximized); break;
        case S::kShow: form->Show(); break;
        case S::kShownOnScreen:
          ASSERT_TRUE(QTest::qWaitFor(
              [&] { auto v = X().View(Native(*form)); return v.viewable && v.wm_state == 1; }, kWaitMs));
          break;
        case S::kClose: form->Close(); break;
      }
    }
    ASSERT_FALSE(form->Showing());
    ASSERT_EQ(form->WindowState(), TWindowState::wsNormal);
    // The window manager answers the unmapping with property changes that
    // Qt reads as changes of state; wait for them to be taken in.
    auto agrees = [&] {
      QWindow* w = form->Widget()->windowHandle();
      if (!w || !w->handle()) return true;  // no native window: the next show makes a fresh one
      const Qt::WindowStates qt = form->Widget()->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized);
      const int hint = X().View(static_cast<xcb_window_t>(w->winId())).hints_initial_state;
      return qt == kQtOf[static_cast<int>(form->WindowState())] && hint != 3;
    };
    EXPECT_TRUE(QTest::qWaitFor(agrees, 20000))
        << "the hidden form keeps a native window in another state: Qt "
        << int(form->Widget()->windowState()) << ", WM_HINTS initial state "
        << X().View(Native(*form)).hints_initial_state;
    form->Show();
    const xcb_window_t id = Native(*form);
    auto settled = [&] {
      auto v = X().View(id);
      return (v.viewable && v.wm_state == 1) || v.wm_state == 3 || v.net_hidden;
    };
    ASSERT_TRUE(QTest::qWaitFor(settled, kWaitMs)) << "never mapped";
    // Give the window manager no chance to iconify it later unseen: what it
    // sees now is what the window's hints and state say.
    auto v = X().View(id);
    EXPECT_TRUE(v.viewable);
    EXPECT_EQ(v.wm_state, 1) << "WM_STATE (3 is Iconic)";
    EXPECT_FALSE(v.net_hidden) << "_NET_WM_STATE_HIDDEN";
    EXPECT_FALSE(v.net_maximized);
    EXPECT_EQ(X().RootPosition(id), std::make_optional(std::pair{185, 142})) << "not where the form says";
    EXPECT_NE(v.hints_initial_state, 3) << "WM_HINTS initial state Iconic";
    EXPECT_EQ(form->Widget()->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), Qt::WindowNoState);
    form->Close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !X().View(id).viewable; }, kWaitMs));
  }
}

}  // namespace
}  // namespace platform

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* kind = std::getenv("ZYLO_X_SERVER");
  const bool xorg = kind && std::string(kind) == "xorg-dummy";
  const char* build = std::getenv("ZYLO_BINARY_DIR");
  const std::string base = build ? build : ".";
  platform::g_artifacts = base + "/artifacts/x11";
  mkdir((base + "/artifacts").c_str(), 0755);
  mkdir(platform::g_artifacts.c_str(), 0755);
  char work_template[] = "/tmp/zylo-x11-XXXXXX";
  const std::string work = mkdtemp(work_template) ? work_template : "/tmp";
  int result = 0;
  {
    platform::testing::X11Session session(
        xorg ? platform::testing::XServerKind::kXorgDummy : platform::testing::XServerKind::kXvfb, work);
    platform::g_session = &session;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    result = RUN_ALL_TESTS();
  }
  if (result == 0) std::filesystem::remove_all(work);  // kept with the servers' logs when a test failed
  return result;
}

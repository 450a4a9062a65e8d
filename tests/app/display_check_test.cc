// The decision whether the program has a display, before Qt is started.
#include "app/display_check.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zylo {
namespace {

TEST(DisplayCheck, NoDisplayOnlyWhenQtsXPlatformHasNoServer) {
  const std::set<int> listening = {0, 7};
  const auto listens = [&](int n) { return listening.count(n) != 0; };
  struct Case {
    const char* platform;
    const char* display;
    const char* wayland;
    bool no_display;
  } cases[] = {
      {nullptr, nullptr, nullptr, true},         // a bare console
      {nullptr, "", nullptr, true},
      {nullptr, ":0", nullptr, false},
      {nullptr, ":7.0", nullptr, false},
      {nullptr, "unix:7", nullptr, false},
      {nullptr, ":3", nullptr, true},            // no server on display 3
      {nullptr, "unix:3.1", nullptr, true},
      {"xcb", ":3", nullptr, true},
      {"xcb", nullptr, "wayland-0", true},       // X asked for, none there
      {nullptr, "otherhost:0", nullptr, false},  // left to Qt
      {nullptr, "localhost:10.0", nullptr, false},
      {nullptr, nullptr, "wayland-0", false},    // a Wayland session
      {"offscreen", nullptr, nullptr, false},
      {"vnc", nullptr, nullptr, false},
      {"vnc:size=800x600", nullptr, nullptr, false},
      {"wayland", nullptr, nullptr, false},
      {nullptr, ":abc", nullptr, false},         // not a form known here: left to Qt
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform ? c.platform : "-") + " / " + (c.display ? c.display : "-") + " / " +
                 (c.wayland ? c.wayland : "-"));
    DisplayEnvironment env;
    env.qt_qpa_platform = c.platform;
    env.display = c.display;
    env.wayland_display = c.wayland;
    EXPECT_EQ(NoDisplay(env, listens), c.no_display);
  }
}

TEST(DisplayCheck, TheLineSaysWhatIsNeededAndHowToRunWithout) {
  const std::string text = NoDisplayText("./build/app/zylosrvr");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  for (const char* part : {"desktop session", "X server named in DISPLAY", "xvfb-run -a ./build/app/zylosrvr",
                           "QT_QPA_PLATFORM=vnc ./build/app/zylosrvr"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace zylo

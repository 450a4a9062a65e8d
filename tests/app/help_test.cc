// The help window under the offscreen platform: its tabs and their texts
// from the resources, read-only, shown without being modal, closing hides
// it and keeps the tab and the scroll positions; a picture of every tab is
// kept under build/artifacts/.
#include "app/help.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QDir>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ui/grab.h"
#include "tests/ui/ui_test_app.h"

namespace zylo {
namespace {

struct Tab {
  const char* caption;
  const char* phrase;  // something only that tab's text says
  const char* picture;
};

const Tab kTabs[TfrmHelp::kPageCount] = {
    {"Overview", "Harbinwick", "help_overview.png"},
    {"Configure", "Forward Fax To Email Address", "help_configure.png"},
    {"Logging And Storing", "sque.zdb", "help_logging_and_storing.png"},
    {"Contacting Us", "supplied by whoever distributes this program", "help_contacting_us.png"},
    {"License", "supplied by whoever\ndistributes the program", "help_license.png"},
};

QAbstractScrollArea* ScrollArea(const TfrmHelp& help, int page) {
  return static_cast<QAbstractScrollArea*>(help.PageText(page).Widget());
}

class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::App(); }
};

TEST_F(HelpTest, FiveReadOnlyTabsInOrderWithTheirTexts) {
  TfrmHelp help;
  EXPECT_EQ(help.Caption(), "Quorvantis Help");
  EXPECT_EQ(help.WindowState(), platform::TWindowState::wsMaximized);
  ASSERT_EQ(help.PageControl().PageCount(), TfrmHelp::kPageCount);
  for (int i = 0; i < TfrmHelp::kPageCount; ++i) {
    SCOPED_TRACE(kTabs[i].caption);
    EXPECT_EQ(help.PageControl().Page(i)->Caption(), kTabs[i].caption);
    EXPECT_TRUE(help.PageText(i).ReadOnly());
    // Text() joins lines with CR LF; the phrases are compared line by line.
    std::string text = help.PageText(i).Text();
    for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, "\n");
    EXPECT_NE(text.find(kTabs[i].phrase), std::string::npos) << text;
  }
}

// The Configure tab says what a run does with the chosen connection: the
// computer's own network is left alone, a dial-up connection is taken down
// only when the program brought it up.
TEST_F(HelpTest, TheConfigureTabSaysWhichConnectionsAreTakenDown) {
  TfrmHelp help;
  std::string text = help.PageText(1).Text();
  for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, " ");
  for (const char* phrase : {"uses the network as it is and never takes it down",
                             "The computer's own wired and Wi-Fi connections are not listed",
                             "brings the chosen connection up before mailing and takes it down afterwards",
                             "uses it as it is and leaves it up"}) {
    EXPECT_NE(text.find(phrase), std::string::npos) << phrase << "\n" << text;
  }
}

TEST_F(HelpTest, ShownWithoutModalityAndClosingKeepsTabAndScrollPositions) {
  TfrmHelp help;
  help.Show();  // returns at once: not modal
  ASSERT_TRUE(help.Showing());
  // Smaller than the screen, so that the text scrolls both ways.
  help.SetWindowState(platform::TWindowState::wsNormal);
  help.SetBounds(0, 0, 420, 300);
  help.PageControl().SetActivePageIndex(2);
  QAbstractScrollArea* area = ScrollArea(help, 2);
  QScrollBar* v = area->verticalScrollBar();
  QScrollBar* h = area->horizontalScrollBar();
  ASSERT_TRUE(QTest::qWaitFor([&] { return v->maximum() > 0 && h->maximum() > 0; }, 10000))
      << "the text is laid out and scrolls both ways";
  v->setValue(v->maximum() / 2);
  h->setValue(h->maximum() / 2);
  const int v_at = v->value(), h_at = h->value();

  help.Close();
  EXPECT_FALSE(help.Showing());
  help.Show();
  ASSERT_TRUE(help.Showing());
  EXPECT_EQ(help.PageControl().ActivePageIndex(), 2);
  EXPECT_EQ(v->value(), v_at);
  EXPECT_EQ(h->value(), h_at);
}

TEST_F(HelpTest, PictureOfEveryTab) {
  TfrmHelp help;
  const char* dir = std::getenv("ZYLO_BINARY_DIR");
  const std::string folder = std::string(dir ? dir : ".") + "/artifacts";
  QDir().mkpath(QString::fromStdString(folder));
  for (int i = 0; i < TfrmHelp::kPageCount; ++i) {
    help.PageControl().SetActivePageIndex(i);
    const std::string path = folder + "/" + kTabs[i].picture;
    ASSERT_TRUE(platform::GrabToPng(help, path)) << path;
    EXPECT_FALSE(QImage(QString::fromStdString(path)).isNull());
    std::printf("help picture: %s\n", path.c_str());
  }
}

}  // namespace
}  // namespace zylo

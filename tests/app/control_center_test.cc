// The control center's window under the offscreen platform.
#include <gtest/gtest.h>

#include <QDir>
#include <cstdlib>
#include <string>

#include "app/zylo_main.h"
#include "platform/ui/grab.h"
#include "tests/ui/ui_test_app.h"

namespace zylo {
namespace {

std::string ArtifactPath(const std::string& name) {
  const char* dir = std::getenv("ZYLO_BINARY_DIR");
  const std::string folder = std::string(dir ? dir : ".") + "/artifacts";
  QDir().mkpath(QString::fromStdString(folder));
  return folder + "/" + name;
}

TEST(ControlCenter, ThreePagesScreenshots) {
  platform::testing::App();
  TForm1 form;
  form.AfterConstruction();
  EXPECT_EQ(form.Caption(), "Quor Vantis Server 1.0");
  EXPECT_EQ(form.reMessages->Lines(), (std::vector<std::string>{"Not Configured", "Not Ready", "Idle"}));
  struct Page {
    platform::TBitBtn* button;
    platform::TTabSheet* sheet;
    const char* file;
  } pages[] = {{form.BitBtnMainScreen, form.TabMain, "control_center_main.png"},
               {form.BitBtnConfigure, form.TabConfigure, "control_center_configure.png"},
               {form.BitBtnTransLog, form.TabLog, "control_center_logs.png"}};
  for (const Page& page : pages) {
    page.button->Click();
    EXPECT_EQ(form.PageControl->ActivePage(), page.sheet);
    EXPECT_TRUE(platform::GrabToPng(form, ArtifactPath(page.file)));
  }
}

}  // namespace
}  // namespace zylo

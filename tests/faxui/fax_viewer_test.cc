// The fax viewer control under the offscreen platform: loading rules,
// errors, the kept page, scaling through the codec's stretch, rotation,
// updates and dropped files.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QUrl>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "faxui/fax_viewer.h"
#include "platform/base/fx_exceptions.h"
#include "platform/ui/forms.h"
#include "tests/faxcodec/apf_fixture.h"
#include "tests/faxui/fax_pages.h"
#include "tests/support/scratch_dir.h"
#include "tests/ui/ui_test_app.h"

namespace faxui {
namespace {

using faxcodec::TAutoScaleMode;
using namespace faxui_test;

// Each test gets a fresh form and viewer with its counters at zero, but the sample files are
// shared by the whole suite, so no test may alter or remove them; the test that needs a vanished
// file works on a copy. The handlers turn events into two counts and a list of error codes, which
// the tests compare with values taken just before a step.
class FaxViewerTest : public ::testing::Test {
 protected:
  // App() comes first because Qt needs its application object before the first widget, which SetUp
  // makes.
  static void SetUpTestSuite() {
    platform::testing::App();
    dir_ = new test_support::ScratchDir("faxui_viewer");
    fine3_ = WriteApf(dir_->File("fine3.apf"), {SamplePage(1, true), SamplePage(2, true), SamplePage(3, true)}, true);
    standard1_ = WriteApf(dir_->File("standard1.apf"), {SamplePage(1, false)}, false);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The viewer is made with the form as its owner and is never deleted here. The handlers are in
  // place before a file is named, so the first page's event is counted too.
  void SetUp() override {
    form_ = std::make_unique<platform::TForm>();
    form_->SetBounds(0, 0, 600, 400);
    viewer_ = new TFxFaxViewer(form_.get());
    viewer_->SetAlign(platform::TAlign::alClient);
    viewer_->OnPageChange = [this](platform::TControl*) { ++page_changes_; };
    viewer_->OnViewerError = [this](platform::TControl*, int code) { errors_.push_back(code); };
    viewer_->OnDropFile = [this](platform::TControl*) { ++drops_; };
    form_->Show();
  }

  // The page's black pixels in the whole picture.
  static int Black(const QImage& p) { return BlackPixels(p, 0, 0, p.width(), p.height()); }

  // Sends a drop of `path` from a file manager to the viewer.
  void Drop(const std::string& path) {
    // The events go to the viewport, the child widget on which a scroll area receives its mouse
    // and drop events. sendEvent returns only after delivery, so the local MIME data outlives both
    // events.
    auto* area = static_cast<QScrollArea*>(viewer_->Widget());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area->viewport(), &enter);
    // A failed ASSERT leaves only this helper; the calling test runs on and has to notice the
    // absent drop through drops_.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area->viewport(), &drop);
  }

  static test_support::ScratchDir* dir_;
  static std::string fine3_;
  static std::string standard1_;
  std::unique_ptr<platform::TForm> form_;
  TFxFaxViewer* viewer_ = nullptr;
  int page_changes_ = 0;
  int drops_ = 0;
  std::vector<int> errors_;
};

test_support::ScratchDir* FaxViewerTest::dir_ = nullptr;
std::string FaxViewerTest::fine3_;
std::string FaxViewerTest::standard1_;

// Follows the three outcomes of SetFileName through the event count: a new name adds one event,
// the loaded name adds none, and an empty name clears the pages and picture without an event.
TEST_F(FaxViewerTest, NewNameLoadsPageOneAtStartSameNameNothingEmptyUnloads) {
  viewer_->SetFileName(fine3_);
  EXPECT_EQ(viewer_->NumPages(), 3u);
  EXPECT_EQ(viewer_->ActivePage(), 1u);
  EXPECT_EQ(page_changes_, 1);
  EXPECT_GT(Black(viewer_->Picture()), 10000);  // the page is there, not blank

  viewer_->SetActivePage(2);
  viewer_->SetRotation(1);
  viewer_->SetScaling(true);
  viewer_->SetHorizMult(3);
  // Taken after the four setters, so that events they raise themselves stay out of the counts
  // below.
  const int changes = page_changes_;
  viewer_->SetFileName(fine3_);  // the name already loaded
  EXPECT_EQ(viewer_->ActivePage(), 2u);
  EXPECT_EQ(viewer_->Rotation(), 1);
  EXPECT_EQ(viewer_->HorizMult(), 3u);
  EXPECT_EQ(page_changes_, changes);

  // A different file puts the view settings back as well as the page: rotation goes from 1 to 0
  // and the multiplier from 3 to 1, with a single event for it all.
  viewer_->SetFileName(standard1_);
  EXPECT_EQ(viewer_->NumPages(), 1u);
  EXPECT_EQ(viewer_->ActivePage(), 1u);
  EXPECT_EQ(viewer_->Rotation(), 0);
  EXPECT_EQ(viewer_->HorizMult(), 1u);
  EXPECT_EQ(page_changes_, changes + 1);

  viewer_->SetFileName("");
  EXPECT_EQ(viewer_->FileName(), "");
  EXPECT_EQ(viewer_->NumPages(), 0u);
  EXPECT_EQ(viewer_->ActivePage(), 0u);
  EXPECT_TRUE(viewer_->Picture().isNull());
  EXPECT_EQ(page_changes_, changes + 1);  // nothing drawn, no event
  EXPECT_TRUE(errors_.empty());
}

// A load error reaches the caller as an exception and not through OnViewerError, so errors_ must
// stay empty. The viewer stands on page 3 beforehand, because a mistaken reload would show as page
// 1.
TEST_F(FaxViewerTest, FileThatCannotBeLoadedRaisesAndLeavesTheViewerAsItWas) {
  const std::string text = dir_->File("letter.txt");
  std::ofstream(text) << "Dear sir, this is no fax.";
  const std::string short_file = dir_->File("short.apf");
  std::ofstream(short_file) << "APF10";
  struct Case {
    std::string name;
    int code;  // the pack's code the exception stands for
  };
  const Case cases[] = {
      {dir_->File("missing.apf"), -2},
      {text, -8001},
      {short_file, -8001},
      {dir_->path(), -5},  // a folder: opens, but cannot be read
  };
  viewer_->SetFileName(fine3_);
  viewer_->SetActivePage(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zero means that nothing was thrown, so a load that unexpectedly succeeds fails the
    // comparison with the case's code.
    int code = 0;
    try {
      viewer_->SetFileName(c.name);
    } catch (...) {
      code = platform::CodeOfCurrentException();
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(viewer_->FileName(), fine3_);
    EXPECT_EQ(viewer_->ActivePage(), 3u);
    EXPECT_FALSE(viewer_->Picture().isNull());
  }
  EXPECT_TRUE(errors_.empty());
}

TEST_F(FaxViewerTest, AutoScaleModeShapesStandardPagesOnly) {
  struct Case {
    bool fine;
    TAutoScaleMode mode;
    int max_width;
    int rows;
  };
  const std::string fine1 = WriteApf(dir_->File("fine1.apf"), {SamplePage(1, true)}, true);
  // A standard page of 1728 by 1143 becomes at most 864 wide with asHalfWidth, or 2286 rows high
  // with asDoubleHeight; a fine page keeps 2286 rows in both modes.
  const Case cases[] = {
      {false, TAutoScaleMode::asHalfWidth, kPageWidth / 2, kStandardRows},
      {false, TAutoScaleMode::asDoubleHeight, kPageWidth, 2 * kStandardRows},
      {false, TAutoScaleMode::asNone, kPageWidth, kStandardRows},
      {true, TAutoScaleMode::asHalfWidth, kPageWidth, kFineRows},
      {true, TAutoScaleMode::asDoubleHeight, kPageWidth, kFineRows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode) + 10 * c.fine);
    // Unloading first is needed because naming the loaded file again does nothing, and the first
    // three cases all use the same file; without it the new mode would not be applied by a fresh
    // load.
    viewer_->SetFileName("");
    viewer_->SetAutoScaleMode(c.mode);
    viewer_->SetFileName(c.fine ? fine1 : standard1_);
    const QImage& p = viewer_->Picture();
    EXPECT_EQ(p.height(), c.rows);
    EXPECT_LE(p.width(), c.max_width);
    EXPECT_GT(p.width(), c.max_width - 128);  // the frame reaches near the right edge
  }
}

TEST_F(FaxViewerTest, HalfSizeKeepsOnePixelLinesAndRotationSwapsTheSides) {
  viewer_->SetFileName(fine3_);
  const QImage full = viewer_->Picture();
  // Confirms the starting point: one black pixel in each of the 500 rows from 1600 to 2099.
  ASSERT_EQ(BlackPixels(full, kThinColumn, kThinLineTop, kThinColumn + 1, kThinLineBottom),
            kThinLineBottom - kThinLineTop);

  // The ratio is set in four steps; grouping them means that only the finished 50/100 is drawn.
  viewer_->BeginUpdate();
  viewer_->SetScaling(true);
  viewer_->SetHorizMult(50);
  viewer_->SetHorizDiv(100);
  viewer_->SetVertMult(50);
  viewer_->SetVertDiv(100);
  viewer_->EndUpdate();
  const QImage half = viewer_->Picture();
  EXPECT_EQ(half.width(), full.width() / 2);
  EXPECT_EQ(half.height(), full.height() / 2);
  // Every row of the thin column and every column of the thin row still
  // has its black pixel.
  const int rows = (kThinLineBottom - kThinLineTop) / 2;
  // Column 1301 lands in column 650, and its 500 rows become 250. One row is left out at each end,
  // so rows 801 to 1048 must give 248 black pixels. Since 1301 is odd and row 1500 is even,
  // keeping just the even or just the odd positions would lose one of the two lines.
  EXPECT_EQ(BlackPixels(half, kThinColumn / 2, kThinLineTop / 2 + 1, kThinColumn / 2 + 1, kThinLineTop / 2 + 1 + rows - 2),
            rows - 2);
  const int cols = (kThinLineRight - kThinLineLeft) / 2;
  EXPECT_EQ(BlackPixels(half, kThinLineLeft / 2 + 1, kThinRow / 2, kThinLineLeft / 2 + 1 + cols - 2, kThinRow / 2 + 1),
            cols - 2);

  // Scaling goes off first so that the turned picture can be compared with the full-size one.
  viewer_->SetScaling(false);
  viewer_->SetRotation(1);
  const QImage turned = viewer_->Picture();
  EXPECT_EQ(turned.width(), full.height());
  EXPECT_EQ(turned.height(), full.width());
  // A quarter turn clockwise: (x, y) goes to (height - 1 - y, x), so the
  // thin row stands upright.
  const int x = full.height() - 1 - kThinRow;
  // Row 1500 of 2286 becomes column 785, and its 900 pixels now run downwards from 200 to 1099.
  EXPECT_EQ(BlackPixels(turned, x, kThinLineLeft, x + 1, kThinLineRight), kThinLineRight - kThinLineLeft);
  EXPECT_EQ(Black(turned), Black(full));

  viewer_->SetRotation(4);  // no such rotation
  EXPECT_EQ(viewer_->Rotation(), 1);
  viewer_->SetRotation(2);
  EXPECT_EQ(viewer_->Picture().size(), full.size());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(FaxViewerTest, ZoomAndRotationUseTheKeptPageAndANewPageIsDecoded) {
  const std::string copy = dir_->File("gone.apf");
  std::ofstream(copy, std::ios::binary) << std::ifstream(fine3_, std::ios::binary).rdbuf();
  viewer_->SetFileName(copy);
  // With the file gone, any redraw that went back to it would report -2, so an empty errors_ shows
  // that the decoded page was reused.
  ASSERT_EQ(std::remove(copy.c_str()), 0);

  viewer_->SetScaling(true);
  viewer_->SetHorizMult(2);
  viewer_->SetVertMult(2);
  viewer_->SetRotation(3);
  EXPECT_TRUE(errors_.empty());
  // Rotation 3 swaps the sides, so the width comes from the doubled rows: 2 * 2286 = 4572.
  EXPECT_EQ(viewer_->Picture().width(), 2 * kFineRows);
  EXPECT_GT(Black(viewer_->Picture()), 40000);

  // Here the error goes to OnViewerError instead of being thrown, and the page number still moves
  // on, with an empty picture.
  viewer_->SetActivePage(2);  // must be read from the file, which is gone
  EXPECT_EQ(errors_, std::vector<int>{-2});
  EXPECT_EQ(viewer_->ActivePage(), 2u);
  EXPECT_TRUE(viewer_->Picture().isNull());
}

TEST_F(FaxViewerTest, NothingIsDrawnWhileUpdatingAndTheLastEndUpdateDrawsOnce) {
  viewer_->SetFileName(fine3_);
  const QSize before = viewer_->Picture().size();
  const int changes = page_changes_;
  viewer_->BeginUpdate();
  viewer_->BeginUpdate();
  viewer_->SetScaling(true);
  viewer_->SetHorizMult(2);
  viewer_->SetActivePage(2);
  // Closes the inner update only; the old picture must stay until the outer one ends.
  viewer_->EndUpdate();
  EXPECT_EQ(viewer_->Picture().size(), before);
  EXPECT_EQ(page_changes_, changes);
  viewer_->EndUpdate();
  // Comparing with page 1's width works because the sample pages share the same frame and so are
  // equally wide.
  EXPECT_EQ(viewer_->Picture().width(), 2 * before.width());
  EXPECT_EQ(page_changes_, changes + 1);
  viewer_->EndUpdate();  // unmatched: nothing
  EXPECT_EQ(page_changes_, changes + 1);

  viewer_->SetFileName("");
  viewer_->BeginUpdate();
  viewer_->EndUpdate();
  EXPECT_EQ(page_changes_, changes + 1);  // no file, no event
}

TEST_F(FaxViewerTest, PageThatFailsToDecodeIsReportedAndShownEmpty) {
  using faxcodec_test::Page;
  const faxcodec_test::Bytes good = EncodeT4(SamplePage(1, true));
  // Page 2 claims more data than the file holds and has no end of page.
  faxcodec_test::Bytes cut(good.begin(), good.begin() + 3000);
  // The entry claims 100000 bytes but carries 3000, cut from the front of a good page, so the
  // closing RTC is absent. Loading still succeeds, as page 1 is whole and page 2 is decoded only
  // when it becomes active.
  Page broken{cut, faxcodec::pfFineResolution, 100000};
  const faxcodec_test::Bytes image = faxcodec_test::ApfImage({{good, faxcodec::pfFineResolution}, broken});
  const std::string path = dir_->File("broken.apf");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  viewer_->SetFileName(path);
  const int changes = page_changes_;
  viewer_->SetActivePage(2);
  EXPECT_EQ(errors_, std::vector<int>{-8001});
  EXPECT_TRUE(viewer_->Picture().isNull());
  EXPECT_EQ(page_changes_, changes + 1);  // the (empty) page counts as shown

  // A stretch too large for a bitmap is the codec's -8005.
  viewer_->SetActivePage(1);
  // A 100-fold stretch both ways asks for about 172800 by 228600 pixels, some 4.9 GB at one bit
  // each. Grouping the setters leaves one draw and hence exactly one more error.
  viewer_->BeginUpdate();
  viewer_->SetScaling(true);
  viewer_->SetHorizMult(100);
  viewer_->SetVertMult(100);
  viewer_->EndUpdate();
  EXPECT_EQ(errors_, (std::vector<int>{-8001, -8005}));
  EXPECT_TRUE(viewer_->Picture().isNull());
}

TEST_F(FaxViewerTest, DroppedFileIsLoadedAnewThenReported) {
  viewer_->SetFileName(fine3_);
  viewer_->SetActivePage(3);
  viewer_->SetScaling(true);
  viewer_->SetHorizMult(2);
  // Unlike SetFileName with the loaded name, a drop starts over: page 3 returns to 1 and the
  // multiplier 2 to 1.
  Drop(fine3_);  // the same file: loaded again at its start
  EXPECT_EQ(drops_, 1);
  EXPECT_EQ(viewer_->ActivePage(), 1u);
  EXPECT_EQ(viewer_->HorizMult(), 1u);

  Drop(standard1_);
  EXPECT_EQ(drops_, 2);
  EXPECT_EQ(viewer_->FileName(), standard1_);

  // A failed drop is reported through OnViewerError, since no caller is there to catch an
  // exception. OnDropFile stays silent and the earlier file remains loaded.
  Drop(dir_->File("missing.apf"));
  EXPECT_EQ(drops_, 2);
  EXPECT_EQ(errors_, std::vector<int>{-2});
  EXPECT_EQ(viewer_->FileName(), standard1_);
}

}  // namespace
}  // namespace faxui

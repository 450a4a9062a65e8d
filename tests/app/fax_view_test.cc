// The fax viewer window under the offscreen platform: its controls, the
// zoom rules, page stepping and captions, open errors, the command-line
// file, rotation, printing, drop, and pictures of a received fine page.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/fax_view.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/grab.h"
#include "tests/faxcodec/apf_fixture.h"
#include "tests/faxui/fax_pages.h"
#include "tests/faxui/receive_rig.h"
#include "tests/support/scratch_dir.h"
#include "tests/ui/ui_test_app.h"

namespace zylo {
namespace {

using namespace faxui_test;
using platform::TMsgDlgType;

// The suite shares two fax files, while each test gets its own form, so page, zoom, rotation and
// combo texts start afresh. `dialogs_` is declared before `form_`: it is in place when SetUp makes
// the form and is destroyed after it, so it is there for the form's whole life.
class FaxViewTest : public ::testing::Test {
 protected:
  // The files are written once, as the tests only read them. `three_` has three fine pages and
  // `other_` two standard ones, so a caption's page count as well as its name tells which is
  // loaded. The application object comes first, since the forms are Qt widgets.
  static void SetUpTestSuite() {
    platform::testing::App();
    dir_ = new test_support::ScratchDir("fax_view");
    three_ = WriteApf(dir_->File("three.apf"), {SamplePage(1, true), SamplePage(2, true), SamplePage(3, true)}, true);
    other_ = WriteApf(dir_->File("other.apf"), {SamplePage(4, false), SamplePage(5, false)}, false);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    form_ = std::make_unique<TViewForm>();
    form_->AfterConstruction();
  }

  // Puts `text` into an editable combo in one edit, as the operator does
  // by pasting over its text.
  static void Type(platform::TComboBox* combo, const char* text) {
    // Replacing the selection is a single edit, and the tests depend on that: typed key by key,
    // "99999999999" would pass through "9" and "999" and move the zoom on the way. The combo must
    // be editable, as lineEdit() is null otherwise.
    auto* line = static_cast<QComboBox*>(combo->Widget())->lineEdit();
    line->selectAll();
    line->insert(QString::fromLatin1(text));
  }
  // Picks item `index` of a combo from its drop-down list.
  static void Pick(platform::TComboBox* combo, int index) {
    auto* qt = static_cast<QComboBox*>(combo->Widget());
    qt->setCurrentIndex(index);
    // Setting the index from code does not raise `activated`, which Qt keeps for a choice by the
    // user, so it is raised by hand.
    emit qt->activated(index);
  }

  std::string Caption() const { return form_->Caption(); }
  faxui::TFxFaxViewer& Viewer() const { return *form_->FaxViewer; }

  static test_support::ScratchDir* dir_;
  static std::string three_;
  static std::string other_;
  platform::testing::ScriptedDialogs dialogs_;
  std::unique_ptr<TViewForm> form_;
};

test_support::ScratchDir* FaxViewTest::dir_ = nullptr;
std::string FaxViewTest::three_;
std::string FaxViewTest::other_;

TEST_F(FaxViewTest, WindowHasItsControlsCaptionsAndSize) {
  EXPECT_EQ(Caption(), "Quorvantis Fax Viewer");
  EXPECT_EQ(form_->Width(), 555);
  EXPECT_EQ(form_->Height(), 300);
  EXPECT_EQ(form_->StatusPanel->Height(), 23);
  EXPECT_EQ(form_->StatusPanel->BevelOuter(), platform::TBevelCut::bvLowered);
  struct Text {
    platform::TControl* control;
    const char* text;
  };
  const Text texts[] = {
      {form_->SpeedButton1, "Prev"},   {form_->SpeedButton2, "Next"},    {form_->SpeedButton3, ""},
      {form_->Panel2, "+ Zoom -"},     {form_->SpeedButton5, ""},        {form_->PercentCombo, "100"},
      {form_->Panel1, "Rotate:"},      {form_->RotateCombo, "  0"},      {form_->SpeedButton7, "Setup"},
      {form_->SpeedButton6, "Print"},  {form_->SpeedButton4, "Close"},
  };
  // Below 0, so that a first control at the window's very edge passes. The table must stay in the
  // order of the controls on the tool bar, as each one is compared with the one before it.
  int left = -1;
  for (const Text& t : texts) {
    EXPECT_EQ(t.control->Text(), t.text) << t.control->Name();
    EXPECT_GT(t.control->Left(), left) << t.control->Name();  // left to right
    EXPECT_LE(t.control->Left() + t.control->Width(), 555) << t.control->Name();
    left = t.control->Left();
  }
  EXPECT_EQ(form_->PercentCombo->Items(), (std::vector<std::string>{" 25", " 50", " 75", "100", "200", "400"}));
  EXPECT_EQ(form_->RotateCombo->Items(), (std::vector<std::string>{"  0", " 90", "180", "270"}));
  EXPECT_EQ(Viewer().AutoScaleMode(), faxcodec::TAutoScaleMode::asHalfWidth);
  EXPECT_FALSE(Viewer().Scaling());
  EXPECT_EQ(form_->FaxPrinter->Caption(), "FX Fax Printer");
  EXPECT_EQ(form_->FaxPrinter->StatusDisplay(), form_->PrinterStatus);
  EXPECT_EQ(form_->PrinterStatus->Caption(), "Print Status");
  EXPECT_EQ(form_->ZoomPercent(), 100);
}

TEST_F(FaxViewTest, ZoomButtonsStepByQuartersAndBeepAtTheEnds) {
  form_->OpenFaxFile(three_);
  struct Case {
    int from;
    bool in;
    int to;  // 0: a beep and no change
  };
  // A step goes to the next multiple of 25 beyond the present zoom, not by 25 from it: 110 goes in
  // to 125 and out to 100, and 390 goes in to 400. At 25 and 400 the outward step has nowhere to
  // go.
  const Case cases[] = {{110, true, 125}, {110, false, 100}, {30, false, 25}, {25, false, 0},
                        {400, true, 0},   {390, true, 400},  {100, true, 125}, {125, false, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + (c.in ? " in" : " out"));
    form_->SetZoom(c.from);
    // The beeps add up over the whole test, so each case starts from none to count its own.
    dialogs_.beeps.clear();
    (c.in ? form_->SpeedButton3 : form_->SpeedButton5)->Click();
    const int expected = c.to == 0 ? c.from : c.to;
    EXPECT_EQ(form_->ZoomPercent(), expected);
    EXPECT_EQ(dialogs_.beeps.size(), c.to == 0 ? 1u : 0u);
    // Exactly 100 turns scaling off, as when 110 is zoomed out. Any other zoom is the fraction
    // zoom/100 in both directions, so 125 gives 125 over 100.
    EXPECT_EQ(Viewer().Scaling(), expected != 100);
    if (expected != 100) {
      EXPECT_EQ(Viewer().HorizMult(), static_cast<std::uint32_t>(expected));
      EXPECT_EQ(Viewer().VertMult(), static_cast<std::uint32_t>(expected));
      EXPECT_EQ(Viewer().HorizDiv(), 100u);
      EXPECT_EQ(Viewer().VertDiv(), 100u);
    }
  }
  EXPECT_EQ(form_->PercentCombo->Text(), "100");  // never written by the buttons
}

TEST_F(FaxViewTest, ZoomComboClampsIgnoresLettersAndKeepsItsText) {
  form_->OpenFaxFile(three_);
  struct Case {
    const char* typed;
    int zoom;
  };
  // The order matters, since ignored text leaves the zoom of the case before: "a" stays at the 400
  // of "1000", and the eleven nines stay at the 150 of "150" instead of being clamped to 400. "-5"
  // does count as a number and is clamped up to 25.
  const Case cases[] = {{"1", 25}, {"1000", 400}, {"a", 400}, {"-5", 25}, {"150", 150}, {"99999999999", 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Type(form_->PercentCombo, c.typed);
    EXPECT_EQ(form_->ZoomPercent(), c.zoom);
    // Clamping does not reach back into the field: after "1" the zoom is 25 while the combo still
    // reads "1".
    EXPECT_EQ(form_->PercentCombo->Text(), c.typed);
  }
  Pick(form_->PercentCombo, 4);  // "200"
  EXPECT_EQ(form_->ZoomPercent(), 200);
  EXPECT_TRUE(Viewer().Scaling());
  Pick(form_->PercentCombo, 3);  // "100": scaling off
  EXPECT_EQ(form_->ZoomPercent(), 100);
  EXPECT_FALSE(Viewer().Scaling());
  Pick(form_->PercentCombo, 0);  // " 25", leading blank and all
  EXPECT_EQ(form_->ZoomPercent(), 25);
}

TEST_F(FaxViewTest, NewFileAfterZoomShowsOneToOneAndZoomInGoesTo125) {
  form_->OpenFaxFile(three_);
  // Measured before any zoom, so that the 200 % picture can be checked as exactly twice as wide.
  const int full_width = Viewer().Picture().width();
  Pick(form_->PercentCombo, 4);  // "200"
  EXPECT_EQ(Viewer().Picture().width(), 2 * full_width);
  form_->OpenFaxFile(other_);
  EXPECT_EQ(form_->ZoomPercent(), 100);
  EXPECT_FALSE(Viewer().Scaling());
  EXPECT_EQ(Viewer().HorizMult(), 1u);
  EXPECT_LE(Viewer().Picture().width(), faxui_test::kPageWidth / 2);  // standard page, half width, 1:1
  EXPECT_EQ(form_->PercentCombo->Text(), "200");                     // the combo keeps its pick
  // The step starts from the form's own zoom of 100 and not from the "200" still in the combo,
  // hence 125.
  form_->SpeedButton3->Click();
  EXPECT_EQ(form_->ZoomPercent(), 125);
}

TEST_F(FaxViewTest, PrevAndNextStopAtTheEndsAndCaptionThePage) {
  form_->OpenFaxFile(three_);
  const std::string in = " of 3 in " + three_;
  EXPECT_EQ(Caption(), "  Viewing page 1" + in);
  form_->SpeedButton1->Click();  // Prev on page 1
  EXPECT_EQ(Viewer().ActivePage(), 1u);
  EXPECT_EQ(Caption(), "  Viewing page 1" + in);
  form_->SpeedButton2->Click();
  EXPECT_EQ(Caption(), "  Viewing page 2" + in);
  form_->SpeedButton2->Click();
  form_->SpeedButton2->Click();  // Next on the last page
  EXPECT_EQ(Viewer().ActivePage(), 3u);
  EXPECT_EQ(Caption(), "  Viewing page 3" + in);
  form_->SpeedButton1->Click();
  EXPECT_EQ(Caption(), "  Viewing page 2" + in);
  EXPECT_TRUE(dialogs_.shown.empty());

  // With the viewer cleared, the page change handler is called directly, and it must choose the
  // text for no file instead of a page number.
  form_->ClearViewer();
  form_->FaxViewerPageChange(form_->FaxViewer);
  EXPECT_EQ(Caption(), "  No file loaded");
}

TEST_F(FaxViewTest, FileThatCannotBeOpenedEmptiesTheViewerAndShowsTheBox) {
  const std::string letter = dir_->File("letter.txt");
  std::ofstream(letter) << "Dear sir, this is no fax.";
  // Three ways to fail: a name that does not exist, a file that is no fax, and a folder.
  const std::string cases[] = {dir_->File("missing.apf"), letter, dir_->path()};
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    // Every round starts from a loaded file on page 2, so that the emptied viewer shows as a
    // change and the caption, still naming page 2 of 3, as unchanged.
    form_->OpenFaxFile(three_);
    form_->SpeedButton2->Click();
    const std::string before = Caption();
    dialogs_.shown.clear();
    form_->OpenFaxFile(name);
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].text, "Error opening fax file " + name);
    EXPECT_EQ(dialogs_.shown[0].type, TMsgDlgType::mtError);
    EXPECT_EQ(dialogs_.shown[0].buttons, platform::TMsgDlgButtons::mbOK);
    EXPECT_EQ(Caption(), before);
    EXPECT_EQ(Viewer().FileName(), "");
    EXPECT_TRUE(Viewer().Picture().isNull());
  }
}

TEST_F(FaxViewTest, EmptyNameUnloadsWithoutABox) {
  form_->OpenFaxFile(three_);
  form_->OpenFaxFile("");
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_EQ(Viewer().FileName(), "");
  // An empty name still goes through the usual caption: page 1, a count of 0 and nothing after
  // "in".
  EXPECT_EQ(Caption(), "  Viewing page 1 of 0 in ");
}

TEST_F(FaxViewTest, ReopeningTheShownFileKeepsItsPageWhileTheCaptionNamesPageOne) {
  form_->OpenFaxFile(three_);
  form_->SpeedButton2->Click();
  Pick(form_->PercentCombo, 4);  // "200"
  // Opening the file already shown resets the zoom from 200 to 100 but leaves the viewer on page
  // 2. The caption is written for page 1 all the same.
  form_->OpenFaxFile(three_);
  EXPECT_EQ(Viewer().ActivePage(), 2u);
  EXPECT_EQ(Caption(), "  Viewing page 1 of 3 in " + three_);
  EXPECT_EQ(form_->ZoomPercent(), 100);
  EXPECT_FALSE(Viewer().Scaling());
}

TEST_F(FaxViewTest, CommandLineFileIsOpenedOnEveryShowAfterTheCallersFile) {
  form_->OpenFaxFile(other_);
  form_->Show();  // no command-line file: the caller's file stays
  EXPECT_EQ(Viewer().FileName(), other_);
  form_->SpeedButton4->Click();  // Close hides; the file stays
  EXPECT_FALSE(form_->Showing());
  EXPECT_EQ(Viewer().FileName(), other_);

  form_->SetCommandLineFile(three_);
  // The second round shows that the command-line file is not used up by the first show. Loading
  // `other_` before each show makes sure that it is the show that brings `three_` back.
  for (int show = 0; show < 2; ++show) {
    SCOPED_TRACE(show);
    form_->OpenFaxFile(other_);
    form_->Show();
    EXPECT_EQ(Viewer().FileName(), three_);
    EXPECT_EQ(Caption(), "  Viewing page 1 of 3 in " + three_);
    form_->SpeedButton4->Click();
  }
}

TEST_F(FaxViewTest, CloseHidesAndKeepsFileAndZoom) {
  form_->OpenFaxFile(three_);
  form_->Show();
  Pick(form_->PercentCombo, 4);
  form_->SpeedButton4->Click();
  EXPECT_FALSE(form_->Showing());
  EXPECT_EQ(Viewer().FileName(), three_);
  // Only opening a file resets the zoom; hiding the window leaves the picked 200 in force.
  EXPECT_EQ(form_->ZoomPercent(), 200);
  EXPECT_TRUE(Viewer().Scaling());
}

TEST_F(FaxViewTest, RotateComboTakesItsExactTextsOnly) {
  form_->OpenFaxFile(three_);
  const QSize upright = Viewer().Picture().size();
  Pick(form_->RotateCombo, 1);  // " 90"
  EXPECT_EQ(Viewer().Rotation(), 1);
  // A quarter turn swaps the picture's width and height.
  EXPECT_EQ(Viewer().Picture().size(), upright.transposed());
  Type(form_->RotateCombo, "90");  // without the leading blank: nothing
  EXPECT_EQ(Viewer().Rotation(), 1);
  // This item has no leading blank, so the typed text matches it exactly. Rotation counts quarter
  // turns, so 270 degrees is 3.
  Type(form_->RotateCombo, "270");
  EXPECT_EQ(Viewer().Rotation(), 3);
  Pick(form_->RotateCombo, 0);  // "  0"
  EXPECT_EQ(Viewer().Rotation(), 0);
  form_->OpenFaxFile(three_);
  EXPECT_EQ(form_->RotateCombo->Text(), "  0");
  Pick(form_->RotateCombo, 2);
  form_->OpenFaxFile(other_);  // rotation back to 0, the combo keeps "180"
  EXPECT_EQ(Viewer().Rotation(), 0);
  EXPECT_EQ(form_->RotateCombo->Text(), "180");
}

TEST_F(FaxViewTest, PrintDoesNothingWithoutAFileAndPrintsEveryPageWithOne) {
  const std::string pdf = dir_->File("viewer.pdf");
  // The form prints through this shared printer, so sending its output to a PDF file lets the test
  // see whether anything was printed.
  QPrinter& printer = platform::CurrentPrinter();
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  form_->SpeedButton6->Click();
  // No file loaded, so the click must not even create the output file.
  EXPECT_EQ(std::fopen(pdf.c_str(), "rb"), nullptr);

  form_->OpenFaxFile(three_);
  form_->SpeedButton2->Click();  // printing takes every page, not the one shown
  form_->SpeedButton6->Click();
  EXPECT_EQ(form_->FaxPrinter->FileName(), three_);
  EXPECT_EQ(form_->FaxPrinter->LastPage(), 3u);
  std::FILE* f = std::fopen(pdf.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  form_->SpeedButton7->Click();
  EXPECT_EQ(dialogs_.printer_setups, 1);
}

TEST_F(FaxViewTest, DroppedFileShowsItsFirstPageAtOneToOne) {
  form_->OpenFaxFile(three_);
  Pick(form_->PercentCombo, 4);  // "200"
  auto* area = static_cast<QScrollArea*>(Viewer().Widget());
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(other_))});
  QDragEnterEvent enter(QPoint(30, 30), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // The events go to the viewport, the child of a scroll area that receives the mouse and drops,
  // with the enter before the drop as in a real drag. `mime` has to outlive both events, which
  // only point to it.
  QCoreApplication::sendEvent(area->viewport(), &enter);
  QDropEvent drop(QPoint(30, 30), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(area->viewport(), &drop);
  EXPECT_EQ(Viewer().FileName(), other_);
  EXPECT_EQ(form_->ZoomPercent(), 100);
  EXPECT_EQ(Viewer().HorizMult(), 1u);
  EXPECT_EQ(Caption(), "  Viewing page 1 of 2 in " + other_);
}

TEST_F(FaxViewTest, PageThatCannotBeShownGivesTheViewerErrorBox) {
  const faxcodec_test::Bytes good = EncodeT4(SamplePage(1, true));
  // The first page is whole and the second is broken off after 3000 bytes, so the encoded sample
  // page must be longer than that. Opening the file and stepping to page 2 may together raise just
  // one box.
  const faxcodec_test::Bytes cut(good.begin(), good.begin() + 3000);
  const faxcodec_test::Bytes image = faxcodec_test::ApfImage(
      {{good, faxcodec::pfFineResolution}, {cut, faxcodec::pfFineResolution, 100000}});
  const std::string path = dir_->File("broken.apf");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  form_->OpenFaxFile(path);
  form_->SpeedButton2->Click();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].text, "Viewer error -8001");
  EXPECT_EQ(dialogs_.shown[0].type, TMsgDlgType::mtError);
  // The page change still counts although the page could not be shown.
  EXPECT_EQ(Caption(), "  Viewing page 2 of 2 in " + path);
}

// A fine page received through the fax engine, shown at 100 %, 200 %, 50 %
// and turned by 90 degrees; the pictures are kept for a person to look at.
TEST_F(FaxViewTest, PicturesOfAReceivedFinePage) {
  const std::string received = ReceiveApf(dir_->path(), {SamplePage(1, true)}, /*fine=*/true);
  ASSERT_FALSE(received.empty());
  form_->OpenFaxFile(received);
  form_->Show();
  struct Shot {
    const char* name;
    int zoom_item;    // index into the zoom combo, -1: leave
    int rotate_item;  // index into the rotate combo, -1: leave
    int scroll_x;     // where the view is scrolled to; -1: to the far right
    int scroll_y;
  };
  // The shots build on each other, as zoom and rotation carry over: the first three are upright,
  // and the last goes back to 100 % before it turns the page.
  const Shot shots[] = {{"fax_view_100.png", 3, -1, 0, 0},
                        {"fax_view_200.png", 4, -1, 150, 180},  // the heading's first letters
                        {"fax_view_50.png", 1, -1, 0, 0},
                        {"fax_view_100_rotated_90.png", 3, 1, -1, 0}};  // the heading, now upright
  auto* area = static_cast<QScrollArea*>(Viewer().Widget());
  for (const Shot& s : shots) {
    SCOPED_TRACE(s.name);
    if (s.zoom_item >= 0) Pick(form_->PercentCombo, s.zoom_item);
    if (s.rotate_item >= 0) Pick(form_->RotateCombo, s.rotate_item);
    // Lets Qt finish pending layout work first. The scroll bars clamp to their present range, so
    // positions set too early could be measured against the previous picture's size.
    QCoreApplication::processEvents();
    QScrollBar* across = area->horizontalScrollBar();
    across->setValue(s.scroll_x < 0 ? across->maximum() : s.scroll_x);
    area->verticalScrollBar()->setValue(s.scroll_y);
    const std::string path = ArtifactPath(s.name);
    ASSERT_TRUE(platform::GrabToPng(*form_, path));
    const QImage shot(QString::fromStdString(path));
    ASSERT_EQ(shot.size(), QSize(555, 300));
    // Below the tool bar the viewer shows black page content.
    int dark = 0;
    // Every second pixel in both directions from row 30 down makes 135 rows of 278 samples, 37530
    // in all. More than 50 of them must be darker than grey level 64, which a blank view would not
    // reach.
    for (int y = 30; y < shot.height(); y += 2)
      for (int x = 0; x < shot.width(); x += 2) dark += qGray(shot.pixel(x, y)) < 64;
    EXPECT_GT(dark, 50);
  }
  EXPECT_EQ(Caption(), "  Viewing page 1 of 1 in " + received);
}

}  // namespace
}  // namespace zylo

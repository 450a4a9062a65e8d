// The fax printer and its print status window, printing into PDF files
// that poppler's pdfinfo, pdftotext and pdftoppm read back.
#include <gtest/gtest.h>

#include <QImage>
#include <QPrinter>
#include <QTimer>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "faxui/fax_printer.h"
#include "faxui/fax_printer_status.h"
#include "platform/base/fx_exceptions.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"
#include "platform/ui/grab.h"
#include "tests/faxui/fax_pages.h"
#include "tests/support/scratch_dir.h"
#include "tests/ui/ui_test_app.h"

namespace faxui {
namespace {

using namespace faxui_test;

// Runs `command` through the shell; its standard output, "" on failure.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

int PdfPages(const std::string& pdf) {
  const std::string info = Shell("pdfinfo '" + pdf + "' 2>/dev/null");
  const auto at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

std::string PdfText(const std::string& pdf, int page) {
  const std::string p = std::to_string(page);
  return Shell("pdftotext -f " + p + " -l " + p + " '" + pdf + "' - 2>/dev/null");
}

// Page `page` of the PDF rendered in gray at `dpi` by pdftoppm.
QImage PdfImage(const std::string& pdf, int page, int dpi, const std::string& prefix) {
  const std::string p = std::to_string(page);
  Shell("pdftoppm -gray -singlefile -r " + std::to_string(dpi) + " -f " + p + " -l " + p + " '" + pdf + "' '" +
      prefix + "'");
  return QImage(QString::fromStdString(prefix + ".pgm"));
}

int DarkPixels(const QImage& gray) {
  int dark = 0;
  for (int y = 0; y < gray.height(); ++y)
    for (int x = 0; x < gray.width(); ++x) dark += qGray(gray.pixel(x, y)) < 128;
  return dark;
}

// The first and last dark pixel along a row (or a column) of `gray`.
std::pair<int, int> DarkSpan(const QImage& gray, bool row, int at) {
  const int n = row ? gray.width() : gray.height();
  int first = -1, last = -1;
  for (int i = 0; i < n; ++i) {
    if (qGray(row ? gray.pixel(i, at) : gray.pixel(at, i)) >= 128) continue;
    if (first < 0) first = i;
    last = i;
  }
  return {first, last};
}

class FaxPrinterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::testing::App();
    dir_ = new test_support::ScratchDir("faxui_printer");
    three_ = WriteApf(dir_->File("three.apf"), {SamplePage(1, true), SamplePage(2, true), SamplePage(3, true)}, true);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    owner_ = std::make_unique<platform::TForm>();
    printer_ = new TFxFaxPrinter(owner_.get());
    printer_->FaxHeader() = {true, "FILE: $F", "System", -13};
    printer_->FaxFooter() = {true, "PAGE: $P of $N", "System", -13};
    status_ = new TFxFaxPrinterStatus(owner_.get());
    printer_->SetStatusDisplay(status_);
  }

  // Points the current printer at a new PDF file and returns its path.
  std::string PdfOutput(const std::string& name) {
    const std::string pdf = dir_->File(name);
    QPrinter& p = platform::CurrentPrinter();
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(QString::fromStdString(pdf));
    return pdf;
  }

  static test_support::ScratchDir* dir_;
  static std::string three_;
  std::unique_ptr<platform::TForm> owner_;
  TFxFaxPrinter* printer_ = nullptr;
  TFxFaxPrinterStatus* status_ = nullptr;
};

test_support::ScratchDir* FaxPrinterTest::dir_ = nullptr;
std::string FaxPrinterTest::three_;

TEST_F(FaxPrinterTest, ThreePagesOnePerSheetWithHeaderAndFooter) {
  const std::string pdf = PdfOutput("three.pdf");
  printer_->SetFileName(three_);
  EXPECT_EQ(printer_->PageCount(), 3);
  EXPECT_TRUE(printer_->FirstPageFine());
  EXPECT_FALSE(printer_->FirstPageWide());
  EXPECT_EQ(printer_->FirstPage(), 1u);
  EXPECT_EQ(printer_->LastPage(), 3u);

  // What the status window shows while the job runs.
  std::vector<std::string> shown;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!status_->Window().Showing()) return;
    const std::string line = std::to_string(printer_->CurrentPage());
    if (shown.empty() || shown.back() != line) shown.push_back(line);
  });
  watch.start(0);
  EXPECT_FALSE(status_->Window().Showing());
  printer_->PrintFax();
  watch.stop();
  EXPECT_FALSE(status_->Window().Showing());
  EXPECT_EQ(shown, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(status_->Window().Caption(), "Print Status");
  EXPECT_FALSE(printer_->Aborted());

  ASSERT_EQ(PdfPages(pdf), 3);
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    const std::string text = PdfText(pdf, page);
    EXPECT_NE(text.find("FILE: " + three_), std::string::npos) << text;
    EXPECT_NE(text.find("PAGE: " + std::to_string(page) + " of 3"), std::string::npos) << text;
    const QImage sheet = PdfImage(pdf, page, 30, dir_->File("sheet"));
    ASSERT_FALSE(sheet.isNull());
    EXPECT_GT(DarkPixels(sheet), sheet.width() * sheet.height() / 100);  // not blank
  }
  // The first sheet as a picture for a person to look at.
  Shell("pdftoppm -png -singlefile -r 60 -f 1 -l 1 '" + pdf + "' '" + ArtifactPath("print_sheet1") + "'");
}

// A fine page and a standard one (doubled in height by the unpacker) both
// print their frame at the page's true aspect.
TEST_F(FaxPrinterTest, FinePageAndStandardPageKeepTheirTrueAspect) {
  // The frame of the sample page: 1612 dots of 204 per inch across, 2170
  // rows of 196 per inch down.
  const double frame_aspect = (1612 / 204.0) / (2170 / 196.0);
  for (bool fine : {true, false}) {
    SCOPED_TRACE(fine);
    const std::string apf = WriteApf(dir_->File(fine ? "fine.apf" : "std.apf"), {SamplePage(1, fine)}, fine);
    const std::string pdf = PdfOutput(fine ? "fine.pdf" : "std.pdf");
    printer_->SetFileName(apf);
    printer_->PrintFax();
    const QImage sheet = PdfImage(pdf, 1, 100, dir_->File("aspect"));
    ASSERT_FALSE(sheet.isNull());
    // Across the middle of the sheet, and down near its right side (clear
    // of the header and footer text).
    const auto across = DarkSpan(sheet, true, sheet.height() / 2);
    const auto down = DarkSpan(sheet, false, sheet.width() * 9 / 10);
    ASSERT_GE(across.first, 0);
    ASSERT_GE(down.first, 0);
    const double aspect = double(across.second - across.first + 1) / double(down.second - down.first + 1);
    EXPECT_NEAR(aspect, frame_aspect, 0.02);
    EXPECT_GT(down.second - down.first, sheet.height() * 3 / 4);  // as large as fits
  }
}

TEST_F(FaxPrinterTest, CancelInTheStatusWindowStopsBeforeTheNextPage) {
  const std::string pdf = PdfOutput("cancelled.pdf");
  printer_->SetFileName(three_);
  bool grabbed = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!status_->Window().Showing() || printer_->CurrentPage() != 2) return;
    watch.stop();
    grabbed = platform::GrabToPng(status_->Window(), ArtifactPath("print_status.png"));
    status_->ClickCancel();
  });
  watch.start(0);
  printer_->PrintFax();
  watch.stop();
  EXPECT_TRUE(grabbed);
  EXPECT_TRUE(printer_->Aborted());
  EXPECT_FALSE(printer_->Printing());
  EXPECT_FALSE(status_->Window().Showing());
  ASSERT_EQ(PdfPages(pdf), 1);
  EXPECT_NE(PdfText(pdf, 1).find("PAGE: 1 of 3"), std::string::npos);

  // The next job is not cancelled by the last one's Cancel.
  const std::string again = PdfOutput("again.pdf");
  printer_->PrintFax();
  EXPECT_FALSE(printer_->Aborted());
  EXPECT_EQ(PdfPages(again), 3);
}

TEST_F(FaxPrinterTest, UnreadableFileRaisesAndLeavesNothingToPrint) {
  int code = 0;
  try {
    printer_->SetFileName(dir_->File("missing.apf"));
  } catch (...) {
    code = platform::CodeOfCurrentException();
  }
  EXPECT_EQ(code, -2);
  EXPECT_EQ(printer_->LastPage(), 0u);
  const std::string pdf = PdfOutput("nothing.pdf");
  printer_->PrintFax();
  EXPECT_FALSE(status_->Window().Showing());
  EXPECT_EQ(std::fopen(pdf.c_str(), "rb"), nullptr);  // no job was started
}

TEST(ExpandBannerTest, ReplacesTheThreeMarksOnly) {
  struct Case {
    const char* caption;
    const char* expanded;
  };
  const Case cases[] = {
      {"FILE: $F", "FILE: faxes/01020003.APF"},
      {"PAGE: $P of $N", "PAGE: 2 of 7"},
      {"$F$P$N", "faxes/01020003.APF27"},
      {"$X $f $$P $", "$X $f $2 $"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandBanner(c.caption, "faxes/01020003.APF", 2, 7), c.expanded) << c.caption;
}

}  // namespace
}  // namespace faxui

#include "faxui/fax_printer.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <utility>

#include "faxui/fax_printer_status.h"
#include "faxui/mono_image.h"
#include "platform/core/message_loop.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/qt_convert.h"

namespace faxui {

namespace {

// Fax dots per inch: 1728 dots over the 215 mm of an A4 line, and 7.7 lines
// per mm (fine pages, and standard pages once doubled in height).
constexpr double kDotsPerInchX = 204.0;
constexpr double kDotsPerInchY = 196.0;
constexpr int kLineDots = 1728;
constexpr int kWideLineDots = 2048;
// Screen pixels per inch, against which banner font heights are given.
constexpr double kScreenPixelsPerInch = 96.0;

QFont BannerFont(const TFxFaxBanner& banner) {
  QFont font(platform::ToQt(banner.font_name));
  font.setPointSizeF(std::abs(banner.font_height) * 72.0 / kScreenPixelsPerInch);
  return font;
}

// Releases a job however PrintFax leaves: ends the painter (the pages drawn
// so far stay in the job) and tells the status window.
class JobScope {
 public:
  JobScope(QPainter& painter, bool& printing, std::uint32_t& page, std::function<void()> last)
      : painter_(painter), printing_(printing), page_(page), last_(std::move(last)) {
    printing_ = true;
  }
  ~JobScope() {
    painter_.end();
    printing_ = false;
    page_ = 0;
    last_();
  }
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

 private:
  QPainter& painter_;
  bool& printing_;
  std::uint32_t& page_;
  std::function<void()> last_;
};

// Draws one fax page on the sheet: the header at the top of the printable
// area, the footer at its bottom, and the page between them, as large as
// fits at its true aspect, centred. `line_dots` is the full width of the
// page's lines (the bitmap holds only their used part, from the left).
void DrawSheet(QPainter& painter, const QRect& area, double dots_per_inch, const QImage& page,
               int line_dots, const std::string& header, const QFont& header_font,
               const std::string& footer, const QFont& footer_font) {
  int top = area.top();
  int bottom = area.bottom() + 1;
  if (!header.empty()) {
    painter.setFont(header_font);
    const int line = QFontMetrics(header_font, painter.device()).height();
    painter.drawText(QRect(area.left(), top, area.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                     platform::ToQt(header));
    top += line + line / 2;
  }
  if (!footer.empty()) {
    painter.setFont(footer_font);
    const int line = QFontMetrics(footer_font, painter.device()).height();
    painter.drawText(QRect(area.left(), bottom - line, area.width(), line),
                     Qt::AlignLeft | Qt::AlignVCenter, platform::ToQt(footer));
    bottom -= line + line / 2;
  }
  if (page.isNull() || bottom <= top) return;
  // The page's size on paper, in device pixels at 1:1, then the factor
  // that fits it into the room left.
  const double full_width = std::max(line_dots, page.width()) / kDotsPerInchX * dots_per_inch;
  const double height = page.height() / kDotsPerInchY * dots_per_inch;
  const double fit = std::min(area.width() / full_width, (bottom - top) / height);
  const double left = area.left() + (area.width() - full_width * fit) / 2;
  const double y = top + ((bottom - top) - height * fit) / 2;
  const QRectF target(left, y, page.width() / kDotsPerInchX * dots_per_inch * fit, height * fit);
  painter.drawImage(target, page);
}

}  // namespace

std::string ExpandBanner(const std::string& caption, const std::string& file_name,
                         std::uint32_t page, std::uint32_t page_count) {
  std::string out;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    const char next = i + 1 < caption.size() ? caption[i + 1] : '\0';
    if (caption[i] == '$' && (next == 'F' || next == 'P' || next == 'N')) {
      out += next == 'F' ? file_name : std::to_string(next == 'P' ? page : page_count);
      ++i;
    } else {
      out += caption[i];
    }
  }
  return out;
}

TFxFaxPrinter::TFxFaxPrinter(platform::TComponent* owner) : platform::TComponent(owner) {
  // The decode hands the message loop one turn now and then, so the status
  // window's Cancel is seen inside a long page.
  unpacker_.SetMessagePump([] {
    platform::PumpOneMessage();
    return faxcodec::YieldResult::kContinue;
  });
}

TFxFaxPrinter::~TFxFaxPrinter() = default;

void TFxFaxPrinter::Notification(platform::TComponent* component, platform::TOperation operation) {
  platform::TComponent::Notification(component, operation);
  if (operation == platform::opRemove && component == status_) status_ = nullptr;
}

void TFxFaxPrinter::SetStatusDisplay(TFxFaxPrinterStatus* status) {
  status_ = status;
  if (status_ != nullptr) status_->SetFaxPrinter(this);
}

void TFxFaxPrinter::SetFileName(const std::string& name) {
  file_name_ = name;
  page_count_ = 0;
  first_page_fine_ = first_page_wide_ = false;
  first_page_ = last_page_ = 0;
  if (name.empty()) return;
  unpacker_.SetInFileName(name);
  const std::uint16_t count = unpacker_.PageCount();
  first_page_fine_ = unpacker_.FirstPageFine();
  first_page_wide_ = unpacker_.FirstPageWide();
  page_count_ = count;
  first_page_ = 1;
  last_page_ = count;
}

void TFxFaxPrinter::Status(bool first, bool last) {
  if (status_ != nullptr) status_->UpdateDisplay(first, last);
}

void TFxFaxPrinter::CancelPrint() {
  if (!printing_) return;
  aborted_ = true;
  unpacker_.SetOptions(unpacker_.Options() | faxcodec::uoAbort);
}

void TFxFaxPrinter::PrintFax() {
  if (printing_ || last_page_ == 0 || first_page_ > last_page_) return;
  QPrinter& printer = platform::CurrentPrinter();
  printer.setDocName(platform::ToQt(caption_));
  printer.setFullPage(false);
  unpacker_.SetOptions(faxcodec::uoYield);
  aborted_ = false;

  QPainter painter;
  if (!painter.begin(&printer)) {
    const QString where = printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
    throw std::runtime_error("Cannot print to " + where.toStdString());
  }
  JobScope job(painter, printing_, current_page_, [this] { Status(false, true); });
  Status(true, false);

  const QRect area(QPoint(0, 0), printer.pageLayout().paintRectPixels(printer.resolution()).size());
  const QFont header_font = BannerFont(header_);
  const QFont footer_font = BannerFont(footer_);
  const int line_dots = first_page_wide_ ? kWideLineDots : kLineDots;
  for (std::uint32_t page = first_page_; page <= last_page_; ++page) {
    current_page_ = page;
    Status(false, false);
    platform::ProcessMessages();  // the status window shows, Cancel is seen
    if (aborted_) break;
    const QImage image = ToQImage(unpacker_.CreatePageBitmap(page));
    if (aborted_) break;
    if (page != first_page_) printer.newPage();
    DrawSheet(painter, area, printer.resolution(), image, line_dots,
              header_.enabled ? ExpandBanner(header_.caption, file_name_, page, page_count_) : std::string(),
              header_font,
              footer_.enabled ? ExpandBanner(footer_.caption, file_name_, page, page_count_) : std::string(),
              footer_font);
  }
}

}  // namespace faxui

// TFxFaxPrinter: prints an APF fax file on the current printer
// (platform::CurrentPrinter(): a CUPS printer, or a PDF file when the
// printer is set so), one fax page per sheet, each page scaled to fit the
// printable area at its true aspect, with an optional header line above
// and footer line below it. Pages come from the codec through the
// printer's own TFxFaxUnpacker (inverted bitmaps, standard pages doubled
// in height, so every page is about 204 x 196 dots per inch). While a job
// runs the decode yields to the message loop, so the status window's
// Cancel is handled; a cancelled job ends before the next page. GUI thread
// only.
#pragma once

#include <cstdint>
#include <string>

#include "faxcodec/fax_unpacker.h"
#include "platform/core/component.h"

namespace faxui {

class TFxFaxPrinterStatus;

// A header or footer line. In Caption, "$F" stands for the file name, "$P"
// for the page number and "$N" for the page count. The font is named as on
// the screen: `font_height` is the character height in screen pixels (a
// negative value as a positive one), printed at 96 pixels per inch.
struct TFxFaxBanner {
  bool enabled = false;
  std::string caption;
  std::string font_name = "System";
  int font_height = -13;
};

class TFxFaxPrinter : public platform::TComponent {
 public:
  explicit TFxFaxPrinter(platform::TComponent* owner);
  ~TFxFaxPrinter() override;

  // The job's title, as the print queue shows it (default "FX Fax Printer").
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption) { caption_ = caption; }

  TFxFaxBanner& FaxHeader() { return header_; }
  TFxFaxBanner& FaxFooter() { return footer_; }

  // The file to print. Writing it (also the same name again) reads the
  // page count and the first page's resolution and width through the
  // unpacker and sets the print range to all pages; a file that cannot be
  // read raises the unpacker's exception (EInOutError, EFaxBadFormat) and
  // leaves the range empty. Writing "" empties the range.
  const std::string& FileName() const { return file_name_; }
  void SetFileName(const std::string& name);
  std::uint16_t PageCount() const { return page_count_; }
  bool FirstPageFine() const { return first_page_fine_; }
  bool FirstPageWide() const { return first_page_wide_; }
  // The print range, first..last (last 0: nothing to print).
  std::uint32_t FirstPage() const { return first_page_; }
  std::uint32_t LastPage() const { return last_page_; }

  // The status window told about the job (not owned; may be null). Setting
  // it makes this printer its FaxPrinter.
  TFxFaxPrinterStatus* StatusDisplay() const { return status_; }
  void SetStatusDisplay(TFxFaxPrinterStatus* status);

  // Prints the range, one page per sheet, showing the status window
  // meanwhile. Nothing when the range is empty or a job is running. Raises
  // std::runtime_error when the printer cannot start the job, and the
  // unpacker's exception when a page cannot be decoded (the pages printed
  // until then stay in the job). A cancel ends the job before the next
  // page: the page being decoded is not printed.
  void PrintFax();
  // Asks the running job to stop; nothing without one.
  void CancelPrint();

  // While PrintFax runs: true, and the page being printed.
  bool Printing() const { return printing_; }
  std::uint32_t CurrentPage() const { return current_page_; }
  // The last job was cancelled.
  bool Aborted() const { return aborted_; }

 protected:
  void Notification(platform::TComponent* component, platform::TOperation operation) override;

 private:
  void Status(bool first, bool last);

  std::string caption_ = "FX Fax Printer";
  TFxFaxBanner header_;
  TFxFaxBanner footer_;
  std::string file_name_;
  std::uint16_t page_count_ = 0;
  bool first_page_fine_ = false;
  bool first_page_wide_ = false;
  std::uint32_t first_page_ = 0;
  std::uint32_t last_page_ = 0;
  TFxFaxPrinterStatus* status_ = nullptr;
  faxcodec::TFxFaxUnpacker unpacker_;
  bool printing_ = false;
  bool aborted_ = false;
  std::uint32_t current_page_ = 0;
};

// `caption` with "$F" replaced by `file_name`, "$P" by `page` and "$N" by
// `page_count`; any other "$" stays as it is.
std::string ExpandBanner(const std::string& caption, const std::string& file_name,
                         std::uint32_t page, std::uint32_t page_count);

}  // namespace faxui

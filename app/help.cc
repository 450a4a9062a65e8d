#include "app/help.h"

#include <QFile>
#include <string>

namespace zylo {

TfrmHelp* frmHelp = nullptr;

namespace {

struct HelpPage {
  const char* caption;
  const char* resource;
};

// In tab order.
constexpr HelpPage kHelpPages[TfrmHelp::kPageCount] = {
    {"Overview", ":/help/overview.html"},
    {"Configure", ":/help/configure.html"},
    {"Logging And Storing", ":/help/logging.html"},
    {"Contacting Us", ":/help/contacting.html"},
    {"License", ":/help/license.html"},
};

// The bytes of a compiled-in resource (UTF-8 HTML); empty if it is missing.
std::string ReadResource(const char* path) {
  QFile file(QString::fromLatin1(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

TfrmHelp::TfrmHelp() : platform::TForm("TfrmHelp") {
  SetName("frmHelp");
  SetCaption("Quorvantis Help");
  SetBounds(0, 0, 808, 608);
  SetWindowState(platform::TWindowState::wsMaximized);
  pages_ = new platform::TPageControl(this);
  pages_->SetAlign(platform::TAlign::alClient);
  for (int i = 0; i < kPageCount; ++i) {
    auto* sheet = new platform::TTabSheet(pages_);
    sheet->SetCaption(kHelpPages[i].caption);
    auto* text = new platform::TRichEdit(sheet);
    text->SetAlign(platform::TAlign::alClient);
    text->SetReadOnly(true);
    text->SetScrollBars(platform::TScrollStyle::ssBoth);
    text->SetWordWrap(false);
    text->SetHtml(ReadResource(kHelpPages[i].resource));
    texts_[i] = text;
  }
  pages_->SetActivePageIndex(0);
}

}  // namespace zylo

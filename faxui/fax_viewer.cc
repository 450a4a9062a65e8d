/*
 * Loads a fax file, decodes one page at a time and paints it in a scroll area. The data passes
 * through two stages: DecodeActivePage fills page_ from the file, and Redraw turns page_ into
 * picture_ by stretching, converting and rotating, then hands it to the page widget. A setter runs
 * only the stages its change needs, so scaling and rotation work from the kept page. Load raises
 * its errors to the caller, while decoding and drawing send theirs to OnViewerError and leave the
 * picture empty.
 */
#include "faxui/fax_viewer.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollArea>
#include <QTransform>
#include <QUrl>
#include <new>
#include <utility>

#include "faxcodec/page_bitmap.h"
#include "faxui/mono_image.h"
#include "platform/base/fx_exceptions.h"

namespace faxui {

namespace {

constexpr int kNoMemory = -8;
constexpr int kReadPastEnd = -100;
constexpr int kNotApfFile = -8001;
constexpr int kCantMakeBitmap = -8005;

// The codec option that each AutoScaleMode stands for.
std::uint16_t ScaleOption(faxcodec::TAutoScaleMode mode) {
  switch (mode) {
    case faxcodec::TAutoScaleMode::asNone: return 0;
    case faxcodec::TAutoScaleMode::asDoubleHeight: return faxcodec::ufDoubleHeight;
    case faxcodec::TAutoScaleMode::asHalfWidth: return faxcodec::ufHalfWidth;
  }
  return 0;
}

// Shows `shape` as the application's cursor for the scope's lifetime.
class BusyCursor {
 public:
  // Qt keeps override cursors on a stack, so each push needs exactly one pop. The destructor does
  // it on early returns and exceptions too, and copying is barred because a copy would pop twice.
  explicit BusyCursor(Qt::CursorShape shape) { QApplication::setOverrideCursor(QCursor(shape)); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// The first local file a drag carries, as a file-system path ("" if none).
QString FirstLocalFile(const QMimeData* mime) {
  if (mime == nullptr) return QString();
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) return url.toLocalFile();
  return QString();
}

}  // namespace

// The page itself: paints the picture it is given, part by part as exposed.
class TFxFaxViewer::PageWidget : public QWidget {
 public:
  // With this attribute Qt does not erase the background before a paint, so the picture has to
  // cover the whole widget. SetPicture ensures that by resizing the widget to the picture; a null
  // picture gives size 0 by 0.
  explicit PageWidget(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

  void SetPicture(const QImage& picture) {
    picture_ = picture;
    resize(picture_.size());
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (picture_.isNull()) return;
    QPainter painter(this);
    const QRect part = event->rect() & picture_.rect();
    painter.drawImage(part.topLeft(), picture_, part);
  }

 private:
  QImage picture_;
};

// The scrolling area around the page; takes files dropped from a file
// manager.
class TFxFaxViewer::Area : public QScrollArea {
 public:
  explicit Area(QWidget* parent) : QScrollArea(parent) {
    setAcceptDrops(true);
    setAlignment(Qt::AlignCenter);
    setBackgroundRole(QPalette::Dark);
  }
  void SetViewer(TFxFaxViewer* viewer) { viewer_ = viewer; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!FirstLocalFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (!FirstLocalFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    const QString file = FirstLocalFile(event->mimeData());
    if (file.isEmpty() || viewer_ == nullptr) return;
    event->acceptProposedAction();
    const std::string path = QFile::encodeName(file).toStdString();
    TFxFaxViewer* viewer = viewer_;
    platform::RunGuarded([viewer, &path] { viewer->DropFile(path); });
  }

 private:
  TFxFaxViewer* viewer_ = nullptr;
};

TFxFaxViewer::TFxFaxViewer(platform::TWinControl* parent)
    : TWinControl(parent, new Area(ClientWidgetOf(parent)), WindowedAncestry({"TFxFaxViewer"})) {
  // The cast holds because the constructor has just handed an Area to the base class as its
  // widget.
  area_ = static_cast<Area*>(Widget());
  area_->SetViewer(this);
  page_widget_ = new PageWidget(area_);
  area_->setWidget(page_widget_);
  faxcodec::InitUnpacker(unpacker_, nullptr, nullptr);
  faxcodec::ClearUnpackerOptions(*unpacker_, faxcodec::ufYield);  // see the header
}

TFxFaxViewer::~TFxFaxViewer() {
  // The area is still alive while this body runs. With its viewer cleared, a drop that reaches it
  // later is ignored.
  area_->SetViewer(nullptr);
  faxcodec::DoneUnpacker(unpacker_);
}

void TFxFaxViewer::SetFileName(const std::string& name) {
  if (name == file_name_) return;
  if (!name.empty()) {
    Load(name);
    return;
  }
  // The name is cleared before Redraw, which raises OnPageChange only while a name is set.
  // Rotation and scale factors are kept until the next load.
  file_name_.clear();
  num_pages_ = 0;
  active_page_ = 0;
  page_ = faxcodec::MonoBitmap();
  Redraw();
}

void TFxFaxViewer::Load(const std::string& name) {
  faxcodec::TApfFileHeader header;
  if (!faxcodec::IsApfFile(name)) {
    // The header read tells why: a missing or unreadable file gives its
    // I/O code; a file too short for the header, or with another
    // signature, is no APF file.
    const int code = faxcodec::ReadFaxHeader(*unpacker_, name, header);
    // An I/O code such as -2 is raised as it is. Code -100, or a header read that succeeds
    // although the file was not recognised, becomes -8001.
    platform::CheckException(code < 0 && code != kReadPastEnd ? code : kNotApfFile);
  }
  // This is the last step that raises for a bad file. It must stay ahead of the assignments below,
  // so that a failed load leaves the old file and page in place.
  platform::CheckException(faxcodec::ReadFaxHeader(*unpacker_, name, header));
  file_name_ = name;
  num_pages_ = header.PageCount;
  // A file with no pages is still loaded: the active page is 0, nothing is decoded, and Redraw
  // shows an empty picture and raises OnPageChange.
  active_page_ = num_pages_ > 0 ? 1 : 0;
  rotation_ = 0;
  horiz_mult_ = horiz_div_ = vert_mult_ = vert_div_ = 1;
  DecodeActivePage();
  Redraw();
}

void TFxFaxViewer::SetActivePage(std::uint32_t page) {
  // Without a file num_pages_ is 0, so this refuses every page number.
  if (page < 1 || page > num_pages_ || page == active_page_) return;
  active_page_ = page;
  DecodeActivePage();
  Redraw();
}

void TFxFaxViewer::SetRotation(int rotation) {
  if (rotation < 0 || rotation > 3 || rotation == rotation_) return;
  rotation_ = rotation;
  Redraw();
}

void TFxFaxViewer::SetScaling(bool on) {
  if (on == scaling_) return;
  scaling_ = on;
  Redraw();
}

void TFxFaxViewer::SetFactor(std::uint32_t& field, std::uint32_t v) {
  // Refusing 0 keeps the divisions in Redraw valid. Each accepted factor redraws at once while
  // scaling is on, so changing several is best done between BeginUpdate and EndUpdate.
  if (v == 0 || v == field) return;
  field = v;
  if (scaling_) Redraw();
}

void TFxFaxViewer::SetAutoScaleMode(faxcodec::TAutoScaleMode mode) {
  if (mode == auto_scale_mode_) return;
  auto_scale_mode_ = mode;
  if (active_page_ == 0) return;
  DecodeActivePage();
  Redraw();
}

void TFxFaxViewer::BeginUpdate() { ++update_depth_; }

void TFxFaxViewer::EndUpdate() {
  // An EndUpdate without a BeginUpdate is ignored, so the depth cannot fall below 0. Only drawing
  // waits for the last one; page changes made meanwhile have already been decoded.
  if (update_depth_ == 0) return;
  if (--update_depth_ == 0) Redraw();
}

void TFxFaxViewer::DropFile(const std::string& path) {
  try {
    Load(path);
  } catch (...) {
    ReportError(platform::CodeOfCurrentException());
    return;
  }
  Fire(OnDropFile);
}

void TFxFaxViewer::DecodeActivePage() {
  // Emptying the page first means that a failed decode shows nothing rather than the page before
  // it.
  page_ = faxcodec::MonoBitmap();
  if (active_page_ == 0) return;
  BusyCursor busy(busy_cursor_);
  // The unpacker is kept between pages, so the option of the previous mode must be cleared, or it
  // would stay set beside the new one.
  faxcodec::ClearUnpackerOptions(*unpacker_, faxcodec::ufDoubleHeight | faxcodec::ufHalfWidth);
  faxcodec::SetUnpackerOptions(*unpacker_, ScaleOption(auto_scale_mode_));
  faxcodec::TUnpackedBitmap result;
  const int code = faxcodec::UnpackPageToBitmap(*unpacker_, file_name_, active_page_, result, true);
  if (code < 0) {
    ReportError(code);
    return;
  }
  page_ = std::move(result.Bitmap);
}

void TFxFaxViewer::Redraw() {
  if (update_depth_ > 0) return;
  picture_ = QImage();
  if (!page_.empty()) {
    // This points either at page_ or at the local scaled bitmap, so an unscaled page is not
    // copied. Null means that stretching failed and was already reported.
    const faxcodec::MonoBitmap* shown = &page_;
    faxcodec::MonoBitmap scaled;
    const bool one_to_one = horiz_mult_ == horiz_div_ && vert_mult_ == vert_div_;
    if (scaling_ && !one_to_one) {
      // The product is taken in 64 bits because 1728 * 3000000 would already overflow 32. The
      // division rounds down: 1728 * 1 / 5 gives 345.
      const auto width = static_cast<std::uint32_t>(std::uint64_t{page_.width()} * horiz_mult_ / horiz_div_);
      const auto height = static_cast<std::uint32_t>(std::uint64_t{page_.height()} * vert_mult_ / vert_div_);
      if (faxcodec::StretchMonoBitmap(page_, width, height, &scaled)) {
        shown = &scaled;
      } else {
        shown = nullptr;
        ReportError(kCantMakeBitmap);
      }
    }
    if (shown != nullptr && !shown->empty()) {
      // Running out of memory can show as a null image or as bad_alloc. Both end as a null
      // picture_ and are reported once below. An odd rotation swaps the sides: 1728 by 2200
      // becomes 2200 by 1728.
      try {
        picture_ = ToQImage(*shown);
        if (!picture_.isNull() && rotation_ != 0)
          picture_ = picture_.transformed(QTransform().rotate(90.0 * rotation_));
      } catch (const std::bad_alloc&) {
        picture_ = QImage();
      }
      if (picture_.isNull()) ReportError(kNoMemory);
    }
  }
  // This runs after a failure too, so that the old picture leaves the screen. The event comes
  // last, when Picture() already returns the new image.
  page_widget_->SetPicture(picture_);
  if (!file_name_.empty()) Fire(OnPageChange);
}

void TFxFaxViewer::ReportError(int code) {
  if (!OnViewerError) return;
  // The codec's -8 reaches the handler as 65528; other codes pass unchanged.
  const int reported = code == kNoMemory ? kViewerOutOfMemory : code;
  FiringScope scope(this);
  platform::RunGuarded([&] { OnViewerError(this, reported); });
}

}  // namespace faxui

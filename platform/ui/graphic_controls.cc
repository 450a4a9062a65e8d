/*
 * Each control here wraps one Qt widget, built in its constructor and handed to the TControl base;
 * the private accessors cast Widget() back to that type, so constructor and accessor must name the
 * same class. TLabel and TSpeedButton keep their caption in the widget itself. TImage instead
 * holds the decoded picture, its kind and its encoded bytes, and loading, setting and clearing all
 * pass through Display so that the three stay in step.
 */
#include "platform/ui/graphic_controls.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QToolButton>

#include "platform/ui/buttons.h"
#include "platform/ui/qt_convert.h"

namespace platform {

// --- TLabel -------------------------------------------------------------------

TLabel::TLabel(TWinControl* parent)
    : TControl(parent, new QLabel(ClientWidgetOf(parent)), GraphicAncestry({"TLabel", "TCustomLabel"})) {
  label()->setAutoFillBackground(false);
  DeliverMouseClicks();
}

QLabel* TLabel::label() const { return static_cast<QLabel*>(Widget()); }

void TLabel::SetAutoSize(bool auto_size) {
  auto_size_ = auto_size;
  // Switching auto-size off leaves the label at its present size; later captions then no longer
  // resize it.
  if (auto_size_) label()->adjustSize();
}

void TLabel::SetTransparent(bool transparent) { label()->setAutoFillBackground(!transparent); }

void TLabel::SetFocusControl(TWinControl* control) {
  label()->setBuddy(control ? control->Widget() : nullptr);
}

// Qt paints the Window role only while autoFillBackground is on, so on a transparent label the
// colour stays unseen until SetTransparent(false).
void TLabel::ApplyColor() {
  QPalette p = label()->palette();
  p.setColor(QPalette::Window, ToQColor(Color(), QPalette()));
  label()->setPalette(p);
}

QString TLabel::WidgetText() const { return label()->text(); }

void TLabel::SetWidgetText(const QString& text) {
  label()->setText(text);
  if (auto_size_) label()->adjustSize();
}

// --- TSpeedButton -------------------------------------------------------------

TSpeedButton::TSpeedButton(TWinControl* parent)
    : TControl(parent, new QToolButton(ClientWidgetOf(parent)), GraphicAncestry({"TSpeedButton"})) {
  Widget()->resize(23, 22);
  button()->setFocusPolicy(Qt::NoFocus);
  button()->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // User clicks and simulated ones both go through Click, so OnClick fires the same way for each.
  // With the widget as context, the connection ends when the widget is destroyed.
  QObject::connect(button(), &QToolButton::clicked, Widget(), [this] { Click(); });
}

QToolButton* TSpeedButton::button() const { return static_cast<QToolButton*>(Widget()); }
void TSpeedButton::SetFlat(bool flat) { button()->setAutoRaise(flat); }
void TSpeedButton::SetGlyph(const QImage& glyph, int num_glyphs) { SetButtonGlyph(button(), glyph, num_glyphs); }
QString TSpeedButton::WidgetText() const { return button()->text(); }
void TSpeedButton::SetWidgetText(const QString& text) { button()->setText(text); }

// --- TImage -------------------------------------------------------------------

namespace {

// The graphic kinds an image can hold, by their stored extension.
struct PictureFormat {
  const char* kind;
  const char* qt_format;
};
constexpr PictureFormat kFormats[] = {{"bmp", "BMP"}, {"ico", "ICO"}};

// The match is exact and case-sensitive: "bmp" finds its entry, "BMP" gives nullptr.
const PictureFormat* FormatOf(std::string_view kind) {
  for (const PictureFormat& f : kFormats)
    if (kind == f.kind) return &f;
  return nullptr;
}

}  // namespace

TImage::TImage(TWinControl* parent)
    : TControl(parent, new QLabel(ClientWidgetOf(parent)), GraphicAncestry({"TImage"})) {
  Widget()->resize(105, 105);
  label()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  DeliverMouseClicks();
}

QLabel* TImage::label() const { return static_cast<QLabel*>(Widget()); }

void TImage::Display(const QImage& image, std::string kind, std::string bytes) {
  picture_ = image;
  kind_ = std::move(kind);
  bytes_ = std::move(bytes);
  label()->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
  label()->setScaledContents(stretch_);
}

void TImage::SetPicture(const QImage& image) {
  if (image.isNull()) {
    ClearPicture();
    return;
  }
  // The bitmap is encoded at once so that SavePicture has bytes to give; an icon read by
  // LoadPicture and passed back in here is therefore saved as "bmp".
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "BMP");
  Display(image, "bmp", data.toStdString());
}

void TImage::SetStretch(bool stretch) {
  stretch_ = stretch;
  label()->setScaledContents(stretch);
}

void TImage::SetCenter(bool center) {
  label()->setAlignment(center ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignTop));
}

// Appends to `out`, keeping what the caller already wrote there; an empty picture adds nothing.
void TImage::SavePicture(std::string& out) const { out += bytes_; }

bool TImage::LoadPicture(std::string_view kind, std::string_view bytes) {
  const PictureFormat* f = FormatOf(kind);
  if (!f) return false;
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, f->qt_format);
  QImage image = reader.read();
  // Nothing has been changed up to here, so an unknown kind or undecodable bytes leave the
  // previous picture showing.
  if (image.isNull()) return false;
  // The bytes are kept as received, not re-encoded, so a later SavePicture gives back exactly what
  // was loaded.
  Display(image, f->kind, std::string(bytes));
  return true;
}

void TImage::ClearPicture() { Display(QImage(), std::string(), std::string()); }

}  // namespace platform

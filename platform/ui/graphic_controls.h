// Non-windowed controls: TLabel (a caption), TSpeedButton (a flat tool
// button with a glyph) and TImage (a picture). They come first in their
// parent's control order, take no focus and ignore the read-only switch.
#pragma once

#include <QImage>
#include <string>

#include "platform/ui/control.h"

class QLabel;
class QToolButton;

namespace platform {

class TLabel : public TControl {
 public:
  explicit TLabel(TWinControl* parent);
  // The label sizes itself to its caption (the default).
  void SetAutoSize(bool auto_size);
  // The label paints no background of its own (the default).
  void SetTransparent(bool transparent);
  // The control the label names: screen readers and the accessibility tree
  // give that control the label's caption as its name. Not owned; nullptr
  // clears it.
  void SetFocusControl(TWinControl* control);

 protected:
  void ApplyColor() override;
  QString WidgetText() const override;
  void SetWidgetText(const QString& text) override;

 private:
  QLabel* label() const;
  bool auto_size_ = true;
};

class TSpeedButton : public TControl {
 public:
  explicit TSpeedButton(TWinControl* parent);
  void SetFlat(bool flat);
  void SetGlyph(const QImage& glyph, int num_glyphs = 1);
  // Simulates a user's click.
  void Click() { Fire(OnClick); }

 protected:
  QString WidgetText() const override;
  void SetWidgetText(const QString& text) override;

 private:
  QToolButton* button() const;
};

class TImage : public TControl {
 public:
  explicit TImage(TWinControl* parent);

  // The picture (null when empty).
  QImage Picture() const { return picture_; }
  // Sets the picture as a bitmap ("bmp").
  void SetPicture(const QImage& image);
  void SetStretch(bool stretch);
  void SetCenter(bool center);

  std::string PictureKind() const override { return kind_; }
  void SavePicture(std::string& out) const override;
  bool LoadPicture(std::string_view kind, std::string_view bytes) override;
  void ClearPicture() override;

 private:
  QLabel* label() const;
  void Display(const QImage& image, std::string kind, std::string bytes);

  QImage picture_;
  std::string kind_;   // "" empty, "bmp", "ico"
  std::string bytes_;  // the graphic in its stream form
  bool stretch_ = false;
};

}  // namespace platform

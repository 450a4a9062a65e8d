// Button controls: TButton, TBitBtn (button with a glyph), TCheckBox (two or
// three states) and TRadioGroup (a titled group of exclusive choices). Their
// OnClick runs on a user's click only; they ignore the read-only switch.
#pragma once

#include <QImage>
#include <string>
#include <vector>

#include "platform/ui/forms.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QGroupBox;

namespace platform {

class TButton : public TWinControl {
 public:
  explicit TButton(TWinControl* parent);
  // A non-zero result is given to the form (SetModalResult) on a click,
  // after OnClick.
  TModalResult ModalResult() const { return modal_result_; }
  void SetModalResult(TModalResult result) { modal_result_ = result; }
  // The button Enter presses.
  void SetDefault(bool is_default);
  // Simulates a user's click (OnClick, then the modal result).
  void Click();

 protected:
  TButton(TWinControl* parent, std::vector<std::string_view> ancestry);
  QAbstractButton* button() const;
  QString WidgetText() const override;
  void SetWidgetText(const QString& text) override;

 private:
  void Wire();
  TModalResult modal_result_ = mrNone;
};

// A glyph image holding `num_glyphs` images side by side (normal, disabled,
// ...); the button shows the first one, Qt greys it when disabled.
void SetButtonGlyph(QAbstractButton* button, const QImage& glyph, int num_glyphs);

class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TWinControl* parent);
  void SetGlyph(const QImage& glyph, int num_glyphs = 1);
};

class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TWinControl* parent);

  // Whether a user's click may pass through the grayed state.
  bool AllowGrayed() const;
  void SetAllowGrayed(bool allow);
  TCheckBoxState State() const override;
  void SetState(TCheckBoxState state) override;
  bool Checked() const { return State() == TCheckBoxState::cbChecked; }
  void SetChecked(bool checked) {
    SetState(checked ? TCheckBoxState::cbChecked : TCheckBoxState::cbUnchecked);
  }

 protected:
  QString WidgetText() const override;
  void SetWidgetText(const QString& text) override;

 private:
  QCheckBox* box() const;
  bool allow_grayed_ = false;
};

class TRadioGroup : public TWinControl {
 public:
  explicit TRadioGroup(TWinControl* parent);
  ~TRadioGroup() override;

  void SetItems(const std::vector<std::string>& items);
  std::vector<std::string> Items() const { return items_; }
  int ItemCount() const override { return static_cast<int>(items_.size()); }
  int ItemIndex() const override;
  void SetItemIndex(int index) override;
  // Number of columns the choices are arranged in (at least 1).
  void SetColumns(int columns);

  // The choices are part of the group, not child controls: Controls() is
  // empty, so a radio group is one value.

 protected:
  QString WidgetText() const override;
  void SetWidgetText(const QString& text) override;
  void Realign() override;

 private:
  QGroupBox* box() const;
  std::vector<std::string> items_;
  QButtonGroup* group_;
  int columns_ = 1;
};

}  // namespace platform

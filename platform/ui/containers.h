// Containers: TPanel (bevelled area with a centred caption), TGroupBox
// (framed, titled area) and TToolBar (children placed left to right in
// insertion order).
#pragma once

#include "platform/ui/control.h"

class QFrame;
class QGroupBox;

namespace platform {

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TWinControl {
 public:
  explicit TPanel(TWinControl* parent);
  TBevelCut BevelOuter() const { return bevel_; }
  void SetBevelOuter(TBevelCut bevel);

 protected:
  QString WidgetText() const override;
  void SetWidgetText(const QString& text) override;

 private:
  class Frame;
  Frame* frame() const;
  TBevelCut bevel_ = TBevelCut::bvRaised;
};

class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TWinControl* parent);

 protected:
  QString WidgetText() const override;
  void SetWidgetText(const QString& text) override;

 private:
  QGroupBox* box() const;
};

class TToolBar : public TWinControl {
 public:
  explicit TToolBar(TWinControl* parent);
  // Places the visible children side by side from the left, full height.
  void Realign() override;
};

}  // namespace platform

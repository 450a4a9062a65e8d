// TPageControl and its pages (TTabSheet). The tabs can be hidden, so that
// pages change only by code: the user can then neither click nor key
// (Ctrl+Tab, Ctrl+PgUp/PgDn) to another page.
#pragma once

#include <vector>

#include "platform/ui/control.h"

class QTabWidget;

namespace platform {

class TPageControl;

class TTabSheet : public TWinControl {
 public:
  // The sheet becomes the last page of `parent`.
  explicit TTabSheet(TPageControl* parent);
  TPageControl* PageControl() const;
  // Position among the pages (0-based); setting moves the page.
  int PageIndex() const;
  void SetPageIndex(int index);

 protected:
  QString WidgetText() const override;
  void SetWidgetText(const QString& text) override;

 private:
  QString caption_;
};

class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TWinControl* parent);

  // The pages in page-index order.
  std::vector<ControlAccess*> Pages() const override;
  int PageCount() const;
  TTabSheet* Page(int index) const;
  TTabSheet* ActivePage() const;
  void SetActivePage(TTabSheet* page);
  int ActivePageIndex() const;
  // An index out of range shows no change.
  void SetActivePageIndex(int index);
  bool TabsVisible() const { return tabs_visible_; }
  void SetTabsVisible(bool visible);

  // OnChange runs after the user switched pages (never for changes by code).
  TNotifyEvent OnChange;

 protected:
  void ChildInserted(TControl* child) override;

 private:
  friend class TTabSheet;
  class Tabs;
  QTabWidget* tabs() const;
  bool tabs_visible_ = true;
  bool by_code_ = false;
};

}  // namespace platform

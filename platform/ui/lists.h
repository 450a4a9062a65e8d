// List controls: TComboBox (editable drop-down or drop-down list) and
// TListBox (single or multiple selection). Items are Windows-1252 texts.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/control.h"

class QComboBox;
class QListWidget;

namespace platform {

enum class TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TWinControl* parent);

  // csDropDown lets the user type any text; csDropDownList only picks items.
  void SetStyle(TComboBoxStyle style);
  TComboBoxStyle Style() const { return style_; }
  void SetItems(const std::vector<std::string>& items);
  std::vector<std::string> Items() const;
  void AddItem(const std::string& item);
  void ClearItems();
  int ItemCount() const override;
  int ItemIndex() const override;
  void SetItemIndex(int index) override;

  // OnChange runs when the user changes the text, by typing or by picking an
  // item; changes made by code (SetText, SetItemIndex, SetItems) run nothing.
  TNotifyEvent OnChange;

 protected:
  void ApplyColor() override;
  QString WidgetText() const override;
  void SetWidgetText(const QString& text) override;

 private:
  QComboBox* combo() const;
  void UserChanged();
  TComboBoxStyle style_ = TComboBoxStyle::csDropDown;
  QString notified_;  // the text as last set by code or told to OnChange
  QObject* wired_line_ = nullptr;  // the line edit whose typing is watched
};

class TListBox : public TWinControl {
 public:
  explicit TListBox(TWinControl* parent);

  void SetItems(const std::vector<std::string>& items);
  std::vector<std::string> Items() const;
  int ItemCount() const override;
  // Single selection: the selected item. Multiple: the focused item.
  int ItemIndex() const override;
  void SetItemIndex(int index) override;
  bool MultiSelect() const override;
  // Switching to single selection keeps only the focused item selected.
  void SetMultiSelect(bool multi) override;
  bool Selected(int index) const override;
  void SetSelected(int index, bool selected) override;
  int SelCount() const override;
  void ClearSelection();

  // OnClick runs when the user clicks an item.

 protected:
  void ApplyColor() override;

 private:
  QListWidget* list() const;
};

}  // namespace platform

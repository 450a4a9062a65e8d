/*
 * Wraps Qt's combo box and list widget behind list controls whose item texts pass through ToQt and
 * FromQt. In the combo, Qt's user signals, picking and typing, meet in UserChanged, which fires
 * OnChange only when the text differs from notified_. Code changes end by recording the text
 * there, so they stay silent. The list box keeps no state of its own: focus, selection and mode
 * are read from the widget each time. Focus and selection are separate in Qt, and the list box
 * methods treat them differently in single and multiple mode.
 */
#include "platform/ui/lists.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>

#include "platform/ui/qt_convert.h"

namespace platform {
namespace {

// System colours are looked up in a fresh palette, not the widget's own. Otherwise clWindow, asked
// for after red, would find the red stored here earlier.
void SetBase(QWidget* w, TColor c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Base, ToQColor(c, QPalette()));
  w->setPalette(p);
}

}  // namespace

// --- TComboBox ------------------------------------------------------------------

TComboBox::TComboBox(TWinControl* parent)
    : TWinControl(parent, new QComboBox(ClientWidgetOf(parent)),
                  WindowedAncestry({"TComboBox", "TCustomComboBox", "TCustomCombo", "TCustomListControl"})) {
  Widget()->resize(145, 21);
  combo()->setInsertPolicy(QComboBox::NoInsert);
  // Needed although style_ already has this value: a new QComboBox is not editable, and SetStyle
  // also creates and wires the line edit.
  SetStyle(TComboBoxStyle::csDropDown);
  SetColor(clWindow);
  // Qt emits activated only for the user's choice, but also when the same item is chosen again;
  // UserChanged filters out that repeat.
  QObject::connect(combo(), &QComboBox::activated, Widget(), [this] { UserChanged(); });
}

QComboBox* TComboBox::combo() const { return static_cast<QComboBox*>(Widget()); }

void TComboBox::SetStyle(TComboBoxStyle style) {
  QString keep = combo()->currentText();
  style_ = style;
  combo()->setEditable(style == TComboBoxStyle::csDropDown);
  QLineEdit* line = combo()->lineEdit();
  if (line && line != wired_line_) {
    wired_line_ = line;
    // textEdited reports typing but not setText, so SetWidgetText does not come back through here.
    QObject::connect(line, &QLineEdit::textEdited, Widget(), [this] { UserChanged(); });
    // The editable combo's own completer would change the text as the user
    // types; the control shows what was typed.
    combo()->setCompleter(nullptr);
  }
  // Changing the style can change the shown text, so it is put back. Under csDropDownList a typed
  // text that is no item ends as no choice.
  SetWidgetText(keep);
}

void TComboBox::UserChanged() {
  QString now = combo()->currentText();
  if (now == notified_) return;
  // Recorded before the event, so a handler that sets another text leaves its own value in
  // notified_.
  notified_ = now;
  Fire(OnChange);
}

// Clearing drops the choice, so the old text is looked up again among the new items. With "b"
// chosen from a, b, setting b, c leaves "b" chosen, now at index 0.
void TComboBox::SetItems(const std::vector<std::string>& items) {
  QString keep = combo()->currentText();
  combo()->clear();
  for (const std::string& i : items) combo()->addItem(ToQt(i));
  SetWidgetText(keep);
}

std::vector<std::string> TComboBox::Items() const {
  std::vector<std::string> out;
  for (int i = 0; i < combo()->count(); ++i) out.push_back(FromQt(combo()->itemText(i)));
  return out;
}

void TComboBox::AddItem(const std::string& item) {
  QString keep = combo()->currentText();
  combo()->addItem(ToQt(item));
  // Qt makes the first item added to an empty combo current; restoring the earlier text undoes
  // that.
  SetWidgetText(keep);
}

void TComboBox::ClearItems() { SetItems({}); }
int TComboBox::ItemCount() const { return combo()->count(); }

// Typing does not move Qt's current index, so the editable style searches for the shown text. No
// match gives -1; with duplicates the index is that of a match, not necessarily the one picked.
int TComboBox::ItemIndex() const {
  if (style_ == TComboBoxStyle::csDropDown) return combo()->findText(combo()->currentText(), Qt::MatchExactly);
  return combo()->currentIndex();
}

// An index outside the items means no choice, which also empties the text of an editable combo.
void TComboBox::SetItemIndex(int index) {
  if (index < 0 || index >= ItemCount()) index = -1;
  combo()->setCurrentIndex(index);
  if (index < 0 && combo()->lineEdit()) combo()->lineEdit()->clear();
  notified_ = combo()->currentText();
}

void TComboBox::ApplyColor() { SetBase(Widget(), Color()); }
QString TComboBox::WidgetText() const { return combo()->currentText(); }

void TComboBox::SetWidgetText(const QString& text) {
  // A drop-down list shows only its items: a text that is none of them
  // chooses nothing.
  int index = combo()->findText(text, Qt::MatchExactly);
  if (style_ == TComboBoxStyle::csDropDownList) {
    combo()->setCurrentIndex(index);
  } else {
    combo()->setCurrentIndex(index);
    // Must follow setCurrentIndex, which writes the item's text, or nothing for -1, into the line
    // edit and would wipe a text that is no item.
    combo()->lineEdit()->setText(text);
  }
  // Read back from the widget, not taken from `text`, because a drop-down list may have refused
  // it.
  notified_ = combo()->currentText();
}

// --- TListBox -------------------------------------------------------------------

TListBox::TListBox(TWinControl* parent)
    : TWinControl(parent, new QListWidget(ClientWidgetOf(parent)),
                  WindowedAncestry({"TListBox", "TCustomListBox", "TCustomMultiSelectListControl",
                                    "TCustomListControl"})) {
  Widget()->resize(121, 97);
  SetColor(clWindow);
  SetMultiSelect(false);
  QObject::connect(list(), &QListWidget::itemClicked, Widget(), [this] { Fire(OnClick); });
}

QListWidget* TListBox::list() const { return static_cast<QListWidget*>(Widget()); }

// Unlike the combo box, the list does not restore its selection after the items are replaced.
void TListBox::SetItems(const std::vector<std::string>& items) {
  list()->clear();
  for (const std::string& i : items) list()->addItem(ToQt(i));
}

std::vector<std::string> TListBox::Items() const {
  std::vector<std::string> out;
  for (int i = 0; i < list()->count(); ++i) out.push_back(FromQt(list()->item(i)->text()));
  return out;
}

int TListBox::ItemCount() const { return list()->count(); }

int TListBox::ItemIndex() const {
  // The focused row need not be selected, so single mode asks for the selection and gives -1 when
  // there is none.
  if (!MultiSelect()) {
    auto sel = list()->selectedItems();
    return sel.isEmpty() ? -1 : list()->row(sel.front());
  }
  return list()->currentRow();
}

// In multiple mode this moves only the focus and leaves the marks alone; in single mode the
// selection follows, and an index out of range clears it.
void TListBox::SetItemIndex(int index) {
  if (index < 0 || index >= ItemCount()) {
    list()->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
    if (!MultiSelect()) list()->clearSelection();
    return;
  }
  list()->setCurrentRow(index, MultiSelect() ? QItemSelectionModel::NoUpdate : QItemSelectionModel::ClearAndSelect);
}

bool TListBox::MultiSelect() const { return list()->selectionMode() == QAbstractItemView::MultiSelection; }

void TListBox::SetMultiSelect(bool multi) {
  if (multi) {
    list()->setSelectionMode(QAbstractItemView::MultiSelection);
    return;
  }
  // The focused row's state is read before the selection is cleared. With rows 0, 2 and 3 selected
  // and the focus on 2, only 2 stays; with the focus on unselected row 1, none does.
  int keep = list()->currentRow();
  bool keep_selected = keep >= 0 && list()->item(keep)->isSelected();
  list()->setSelectionMode(QAbstractItemView::SingleSelection);
  list()->clearSelection();
  if (keep_selected) list()->item(keep)->setSelected(true);
}

bool TListBox::Selected(int index) const {
  return index >= 0 && index < ItemCount() && list()->item(index)->isSelected();
}

void TListBox::SetSelected(int index, bool selected) {
  if (index < 0 || index >= ItemCount()) return;
  // Single mode moves the focus too and releases the row selected before; other calls change just
  // this item's mark.
  if (selected && !MultiSelect()) {
    list()->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    return;
  }
  list()->item(index)->setSelected(selected);
}

int TListBox::SelCount() const { return static_cast<int>(list()->selectedItems().size()); }
void TListBox::ClearSelection() { list()->clearSelection(); }
void TListBox::ApplyColor() { SetBase(Widget(), Color()); }

}  // namespace platform

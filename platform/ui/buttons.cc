/*
 * Wraps Qt's push button, check box and radio buttons as controls. Each constructor creates the Qt
 * widget, hands it to the base class and connects a click signal to Fire(OnClick), so changing a
 * state from code runs no OnClick. State is mostly read back from the Qt widget instead of being
 * stored twice. The radio group rebuilds its buttons from the item list and places them itself in
 * Realign.
 */
#include "platform/ui/buttons.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "platform/ui/qt_convert.h"

namespace platform {

// --- TButton / TBitBtn ----------------------------------------------------------

TButton::TButton(TWinControl* parent) : TButton(parent, WindowedAncestry({"TButton", "TButtonControl"})) {}

TButton::TButton(TWinControl* parent, std::vector<std::string_view> ancestry)
    : TWinControl(parent, new QPushButton(ClientWidgetOf(parent)), std::move(ancestry)) {
  Widget()->resize(75, 25);
  Wire();
}

// The button's widget is the context object of the connection, so the connection ends when the
// widget is deleted.
void TButton::Wire() {
  QObject::connect(button(), &QAbstractButton::clicked, Widget(), [this] { Click(); });
}

QAbstractButton* TButton::button() const { return static_cast<QAbstractButton*>(Widget()); }

void TButton::SetDefault(bool is_default) { static_cast<QPushButton*>(Widget())->setDefault(is_default); }

// The modal result is read after OnClick has run, so a handler can still set or clear it for this
// very click.
void TButton::Click() {
  Fire(OnClick);
  if (modal_result_ != mrNone)
    if (TForm* form = ParentForm()) form->SetModalResult(modal_result_);
}

QString TButton::WidgetText() const { return button()->text(); }
void TButton::SetWidgetText(const QString& text) { button()->setText(text); }

void SetButtonGlyph(QAbstractButton* button, const QImage& glyph, int num_glyphs) {
  if (glyph.isNull()) {
    button->setIcon(QIcon());
    return;
  }
  // A count below 1 is raised to 1, which also avoids a division by zero. A 32x16 image with 2
  // glyphs gives a 16x16 icon cut from the left end.
  int n = std::max(1, num_glyphs);
  QImage first = glyph.copy(0, 0, glyph.width() / n, glyph.height());
  button->setIcon(QIcon(QPixmap::fromImage(first)));
  button->setIconSize(first.size());
}

TBitBtn::TBitBtn(TWinControl* parent) : TButton(parent, WindowedAncestry({"TBitBtn", "TButton", "TButtonControl"})) {}

void TBitBtn::SetGlyph(const QImage& glyph, int num_glyphs) { SetButtonGlyph(button(), glyph, num_glyphs); }

// --- TCheckBox -----------------------------------------------------------------

TCheckBox::TCheckBox(TWinControl* parent)
    : TWinControl(parent, new QCheckBox(ClientWidgetOf(parent)),
                  WindowedAncestry({"TCheckBox", "TCustomCheckBox", "TButtonControl"})) {
  Widget()->resize(97, 17);
  QObject::connect(box(), &QAbstractButton::clicked, Widget(), [this] {
    // The click has already moved a grayed box on to checked; dropping tristate now keeps later
    // clicks between checked and unchecked.
    if (!allow_grayed_) box()->setTristate(false);
    Fire(OnClick);
  });
}

QCheckBox* TCheckBox::box() const { return static_cast<QCheckBox*>(Widget()); }
bool TCheckBox::AllowGrayed() const { return allow_grayed_; }

void TCheckBox::SetAllowGrayed(bool allow) {
  allow_grayed_ = allow;
  // Setting the same state again brings Qt's tristate switch in line with the new flag. A box that
  // is grayed at this moment stays grayed even when the flag goes off.
  SetState(State());
}

TCheckBoxState TCheckBox::State() const {
  switch (box()->checkState()) {
    case Qt::Checked: return TCheckBoxState::cbChecked;
    case Qt::PartiallyChecked: return TCheckBoxState::cbGrayed;
    default: return TCheckBoxState::cbUnchecked;
  }
}

// Qt shows the partial state only on a tristate box: the box is tristate
// while grayed or while AllowGrayed is on. A user's click on a grayed box
// that does not allow the grayed state checks it.
void TCheckBox::SetState(TCheckBoxState state) {
  switch (state) {
    case TCheckBoxState::cbGrayed:
      box()->setTristate(true);
      box()->setCheckState(Qt::PartiallyChecked);
      // Leaves before the last line, which would switch tristate off under a grayed box when
      // AllowGrayed is off.
      return;
    case TCheckBoxState::cbChecked: box()->setCheckState(Qt::Checked); break;
    default: box()->setCheckState(Qt::Unchecked); break;
  }
  box()->setTristate(allow_grayed_);
}

QString TCheckBox::WidgetText() const { return box()->text(); }
void TCheckBox::SetWidgetText(const QString& text) { box()->setText(text); }

// --- TRadioGroup ---------------------------------------------------------------

TRadioGroup::TRadioGroup(TWinControl* parent)
    : TWinControl(parent, new QGroupBox(ClientWidgetOf(parent)),
                  WindowedAncestry({"TRadioGroup", "TCustomRadioGroup", "TCustomGroupBox", "TCustomControl"})),
      group_(new QButtonGroup(Widget())) {
  Widget()->resize(185, 105);
  // Qt sends buttonClicked for clicks but not for setChecked, so SetItemIndex does not run
  // OnClick.
  QObject::connect(group_, &QButtonGroup::buttonClicked, Widget(), [this] { Fire(OnClick); });
}

// The button group and the radio buttons are Qt children of the box and go with it when the base
// class deletes the widget.
TRadioGroup::~TRadioGroup() = default;

QGroupBox* TRadioGroup::box() const { return static_cast<QGroupBox*>(Widget()); }

void TRadioGroup::SetItems(const std::vector<std::string>& items) {
  // The choice is kept by index, not by text. If index 2 was chosen and the new list has two
  // items, 2 is out of range and nothing is chosen afterwards.
  int keep = ItemIndex();
  // buttons() returns a list of its own, so removing buttons from the group does not disturb this
  // loop.
  for (QAbstractButton* b : group_->buttons()) {
    group_->removeButton(b);
    delete b;
  }
  items_ = items;
  for (size_t i = 0; i < items_.size(); ++i) {
    auto* b = new QRadioButton(ToQt(items_[i]), box());
    // The button's id is its item index, which lets ItemIndex return checkedId() directly, -1 when
    // none is checked.
    group_->addButton(b, static_cast<int>(i));
    b->show();
  }
  SetItemIndex(keep < ItemCount() ? keep : -1);
  Realign();
}

int TRadioGroup::ItemIndex() const { return group_->checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
  if (index >= 0 && index < ItemCount()) {
    group_->button(index)->setChecked(true);
    return;
  }
  // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
  // while clearing. Every index outside the list ends here, not just -1.
  group_->setExclusive(false);
  for (QAbstractButton* b : group_->buttons()) b->setChecked(false);
  group_->setExclusive(true);
}

void TRadioGroup::SetColumns(int columns) {
  columns_ = std::max(1, columns);
  Realign();
}

void TRadioGroup::Realign() {
  // The choices fill the area under the title in columns, top to bottom.
  QRect r = box()->contentsRect().adjusted(8, 18, -8, -4);
  int n = ItemCount();
  // Without items the row count would be 0 and the height division below would fail.
  if (n == 0 || r.width() <= 0) return;
  // Rounds up, so the last column may be short: 5 items in 2 columns give (5 + 1) / 2 = 3 rows,
  // and item 3 lands in column 1, row 0.
  int rows = (n + columns_ - 1) / columns_;
  int w = r.width() / columns_;
  int h = std::max(1, r.height() / rows);
  for (int i = 0; i < n; ++i) {
    int col = i / rows, row = i % rows;
    // Rows spread over the full height, but a button is at most 20 pixels high and sits at the top
    // of its row.
    group_->button(i)->setGeometry(r.left() + col * w, r.top() + row * h, w, std::min(h, 20));
  }
}

QString TRadioGroup::WidgetText() const { return box()->title(); }
void TRadioGroup::SetWidgetText(const QString& text) { box()->setTitle(text); }

}  // namespace platform

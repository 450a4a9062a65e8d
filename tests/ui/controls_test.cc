// Controls: identity and control order as a panel walk sees them, the
// read-only switch, the text code page, list and combo behaviour, the grid
// and the page control with hidden tabs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QComboBox>
#include <QCheckBox>
#include <memory>
#include <string>

#include "platform/ui/buttons.h"
#include "platform/ui/containers.h"
#include "platform/ui/edits.h"
#include "platform/ui/graphic_controls.h"
#include "platform/ui/lists.h"
#include "platform/ui/page_control.h"
#include "platform/ui/qt_convert.h"
#include "platform/ui/string_grid.h"
#include "tests/ui/ui_test_app.h"

namespace platform {
namespace {

using testing::App;

// Gives each test a fresh, hidden form of 400 by 300. Tests that send keys or clicks call
// form->Show() first.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called before the form is built, since Qt allows no widget before its application object
    // exists.
    App();
    form = std::make_unique<TForm>("TTestForm");
    form->SetBounds(0, 0, 400, 300);
  }
  // P is deduced so that the constructor gets the parent's own type, as when a TTabSheet is given
  // a TPageControl. No test deletes what this returns.
  template <class T, class P>
  T* Make(P* parent, const std::string& name) {
    auto* c = new T(parent);
    c->SetName(name);
    return c;
  }
  // Turns a control list into names in the same order, so that a failed comparison prints
  // something readable.
  std::vector<std::string> Names(const std::vector<ControlAccess*>& list) {
    std::vector<std::string> out;
    for (ControlAccess* c : list) out.push_back(c->Name());
    return out;
  }
  std::unique_ptr<TForm> form;
};

// Mixes windowed and non-windowed controls on two levels, so creation order alone cannot give the
// expected lists.
TEST_F(ControlsTest, ControlOrderOfNestedPanelPutsNonWindowedFirstThenInsertionOrder) {
  auto* panel = Make<TPanel>(form.get(), "PRecord");
  Make<TEdit>(panel, "edA");
  Make<TLabel>(panel, "lblA");
  Make<TCheckBox>(panel, "cbB");
  auto* inner = Make<TPanel>(panel, "PInner");
  Make<TSpeedButton>(panel, "sbC");
  Make<TEdit>(panel, "edD");
  Make<TRichEdit>(inner, "reE");
  Make<TImage>(inner, "imgF");
  Make<TEdit>(inner, "edG");
  // Tab order plays no part in the control order.
  static_cast<TWinControl*>(panel->FindChild("edD"))->SetTabOrder(0);

  // The label and the speed button come first although they were made second and fifth; the other
  // four keep the order in which they were made. Only direct children are listed, so nothing from
  // PInner appears.
  EXPECT_EQ(Names(panel->Controls()),
            (std::vector<std::string>{"lblA", "sbC", "edA", "cbB", "PInner", "edD"}));
  EXPECT_EQ(Names(inner->Controls()), (std::vector<std::string>{"imgF", "reE", "edG"}));
  // reE sits in the inner panel, so finding it from the outer one shows that FindChild searches
  // below the direct children.
  EXPECT_EQ(panel->FindChild("reE")->Parent(), inner);
  EXPECT_EQ(inner->Parent(), panel);
  EXPECT_EQ(form->Parent(), nullptr);
  EXPECT_EQ(panel->Tag(), 0);
  panel->SetTag(-999);
  // Read through the base type, to check that the panel and its ControlAccess view share one tag.
  EXPECT_EQ(static_cast<ControlAccess*>(panel)->Tag(), -999);
}

// Checks the class names that controls report at run time against a table, including names a
// control must not claim. To cover a new control, add a row.
TEST_F(ControlsTest, ClassNamesAndAncestryOfEveryKind) {
  struct Case {
    TControl* control;
    std::string_view class_name;
    // Ancestors by name; the control's own class and TControl are checked for each row anyway.
    std::vector<std::string_view> is_a;
    // Names that must be refused, often near relatives: a TButton is not a TBitBtn, though a
    // TBitBtn is a TButton.
    std::vector<std::string_view> is_not;
  };
  // Made ahead of the table because it is a row itself and also the parent of the TTabSheet row.
  auto* pc = new TPageControl(form.get());
  Case cases[] = {
      {new TEdit(form.get()), "TEdit", {"TCustomEdit", "TWinControl"}, {"TCustomMemo", "TRichEdit"}},
      {new TRichEdit(form.get()), "TRichEdit", {"TCustomRichEdit", "TCustomMemo", "TCustomEdit"}, {"TEdit"}},
      {new TCheckBox(form.get()), "TCheckBox", {"TCustomCheckBox", "TButtonControl"}, {"TButton"}},
      {new TRadioGroup(form.get()), "TRadioGroup", {"TCustomRadioGroup", "TCustomGroupBox"}, {"TCustomCheckBox"}},
      {new TComboBox(form.get()), "TComboBox", {"TCustomComboBox", "TCustomListControl"}, {"TCustomEdit"}},
      {new TListBox(form.get()), "TListBox", {"TCustomListBox", "TCustomListControl"}, {"TCustomComboBox"}},
      {new TImage(form.get()), "TImage", {"TGraphicControl", "TControl"}, {"TWinControl"}},
      {new TLabel(form.get()), "TLabel", {"TCustomLabel", "TGraphicControl"}, {"TWinControl"}},
      {new TSpeedButton(form.get()), "TSpeedButton", {"TGraphicControl"}, {"TWinControl", "TButton"}},
      {new TButton(form.get()), "TButton", {"TButtonControl", "TWinControl"}, {"TBitBtn"}},
      {new TBitBtn(form.get()), "TBitBtn", {"TButton", "TButtonControl"}, {}},
      {new TPanel(form.get()), "TPanel", {"TCustomPanel", "TCustomControl", "TWinControl"}, {"TCustomGroupBox"}},
      {new TGroupBox(form.get()), "TGroupBox", {"TCustomGroupBox"}, {"TCustomPanel"}},
      {pc, "TPageControl", {"TCustomTabControl", "TWinControl"}, {}},
      {new TTabSheet(pc), "TTabSheet", {"TWinControl"}, {"TCustomPanel"}},
      {new TStringGrid(form.get()), "TStringGrid", {"TDrawGrid", "TCustomGrid"}, {}},
      {new TToolBar(form.get()), "TToolBar", {"TToolWindow", "TWinControl"}, {}},
      {form.get(), "TTestForm", {"TForm", "TCustomForm", "TWinControl"}, {}},
  };
  for (const Case& c : cases) {
    // Adds the class name to any failure below, which would otherwise not tell which row it came
    // from.
    SCOPED_TRACE(std::string(c.class_name));
    EXPECT_EQ(c.control->ClassName(), c.class_name);
    EXPECT_TRUE(c.control->InheritsFrom(c.class_name));
    EXPECT_TRUE(c.control->InheritsFrom("TControl"));
    // The ancestry runs from the class itself towards the root, so TObject must be the last entry.
    EXPECT_EQ(c.control->ClassAncestry().back(), "TObject");
    for (auto a : c.is_a) EXPECT_TRUE(c.control->InheritsFrom(a)) << a;
    for (auto a : c.is_not) EXPECT_FALSE(c.control->InheritsFrom(a)) << a;
  }
  // A radio group's choices are not child controls: the group is one value.
  auto* rg = new TRadioGroup(form.get());
  rg->SetItems({"a", "b"});
  EXPECT_TRUE(rg->Controls().empty());
}

TEST_F(ControlsTest, PagesComeInPageIndexOrderNotInsertionOrder) {
  auto* pc = Make<TPageControl>(form.get(), "PageControl");
  auto* a = Make<TTabSheet>(pc, "TabA");
  Make<TTabSheet>(pc, "TabB");
  Make<TTabSheet>(pc, "TabC");
  // Moving TabA from index 0 to 2 shifts the others down: TabB becomes 0 and TabC 1. Pages() must
  // follow the new order while Controls() keeps the order of creation.
  a->SetPageIndex(2);
  EXPECT_EQ(Names(pc->Pages()), (std::vector<std::string>{"TabB", "TabC", "TabA"}));
  EXPECT_EQ(Names(pc->Controls()), (std::vector<std::string>{"TabA", "TabB", "TabC"}));
}

// Sets the switch on five kinds of control through their common base. Only the two edits may
// report it back; the others must ignore it and stay usable.
TEST_F(ControlsTest, ReadOnlySwitchIsObeyedByEditsOnlyAndBlocksTyping) {
  auto* edit = new TEdit(form.get());
  auto* rich = new TRichEdit(form.get());
  auto* check = new TCheckBox(form.get());
  auto* combo = new TComboBox(form.get());
  auto* list = new TListBox(form.get());
  check->SetBounds(10, 200, 100, 20);
  list->SetItems({"x", "y"});
  form->Show();

  for (ControlAccess* c : std::vector<ControlAccess*>{edit, rich, check, combo, list}) c->SetReadOnly(true);
  EXPECT_TRUE(edit->ReadOnly());
  EXPECT_TRUE(rich->ReadOnly());
  EXPECT_FALSE(check->ReadOnly());
  EXPECT_FALSE(combo->ReadOnly());
  EXPECT_FALSE(list->ReadOnly());

  // Read-only stops the user, not the program: SetText still works, and the typed keys must then
  // leave "kept" alone.
  edit->SetText("kept");
  QTest::keyClicks(edit->Widget(), "typed");
  EXPECT_EQ(edit->Text(), "kept");
  QTest::keyClicks(rich->Widget(), "typed");
  EXPECT_EQ(rich->Text(), "");
  // The other controls stay changeable by the user.
  QTest::mouseClick(check->Widget(), Qt::LeftButton, {}, QPoint(5, 8));
  EXPECT_EQ(check->State(), TCheckBoxState::cbChecked);

  edit->SetReadOnly(false);
  // The key lands after the existing text, so "kept!" shows both that typing works again and that
  // nothing was lost.
  QTest::keyClicks(edit->Widget(), "!");
  EXPECT_EQ(edit->Text(), "kept!");
}

// Sends the byte values 0x01 to 0xFF through both conversions and expects the same string back, so
// no two bytes may share a character.
TEST_F(ControlsTest, TextRoundTripsEveryByteOfTheCodePage) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(FromQt(ToQt(all)), all);
  // Byte 0x80 must become U+20AC, the euro sign. The UTF-8 pair C5 82 below is U+0142, which has
  // no byte in this code page and must turn into "?".
  EXPECT_EQ(ToQt("\x80"), QString(QChar(0x20AC)));
  EXPECT_EQ(FromQt(QString::fromUtf8("\xC5\x82")), "?");  // not in the code page

  auto* edit = new TEdit(form.get());
  // The same string must survive a single-line edit, control characters such as CR and LF
  // included.
  edit->SetText(all);
  EXPECT_EQ(edit->Text(), all);
}

TEST_F(ControlsTest, ColourAndPasswordCharacter) {
  auto* edit = new TEdit(form.get());
  EXPECT_EQ(edit->Color(), clWindow);
  edit->SetColor(clSilver);
  EXPECT_EQ(edit->Color(), clSilver);
  // Checks what Qt really paints with, not just the stored property: Base is the palette role
  // behind the text of an entry field.
  EXPECT_EQ(edit->Widget()->palette().color(QPalette::Base), QColor(192, 192, 192));

  edit->SetPasswordChar('*');
  edit->SetText("secret");
  auto* line = static_cast<QLineEdit*>(edit->Widget());
  EXPECT_EQ(line->echoMode(), QLineEdit::Password);
  // The line edit asks its style for the mask character, so the test asks the same way. Masking
  // concerns the display only; Text() must still return the plain text.
  EXPECT_EQ(line->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, line), '*');
  EXPECT_EQ(edit->Text(), "secret");
}

// Separates what code may set from what clicks may reach: SetState accepts the grayed state at any
// time, while AllowGrayed governs the user's cycle only.
TEST_F(ControlsTest, CheckBoxKeepsGrayedSetByCodeEvenWithoutAllowGrayed) {
  auto* check = new TCheckBox(form.get());
  for (TCheckBoxState s : {TCheckBoxState::cbChecked, TCheckBoxState::cbGrayed, TCheckBoxState::cbUnchecked}) {
    check->SetState(s);
    EXPECT_EQ(check->State(), s);
  }
  EXPECT_FALSE(check->AllowGrayed());
  // 5 matches none of the three states and must fall back to unchecked. The box was already
  // unchecked here, so the value must at least not change it.
  check->SetState(static_cast<TCheckBoxState>(5));
  EXPECT_EQ(check->State(), TCheckBoxState::cbUnchecked);

  // A user's clicks cycle through the grayed state only when allowed.
  check->SetBounds(0, 0, 100, 20);
  form->Show();
  auto click = [&] { QTest::mouseClick(check->Widget(), Qt::LeftButton, {}, QPoint(5, 10)); };
  // Starting from grayed, one click gives checked. The two clicks after it go to unchecked and
  // back to checked, passing over grayed.
  check->SetState(TCheckBoxState::cbGrayed);
  click();
  EXPECT_EQ(check->State(), TCheckBoxState::cbChecked);
  click();
  click();
  EXPECT_EQ(check->State(), TCheckBoxState::cbChecked);  // unchecked, then checked: never grayed
  check->SetAllowGrayed(true);
  click();
  click();
  EXPECT_EQ(check->State(), TCheckBoxState::cbGrayed);  // checked -> unchecked -> grayed
}

// The handler counts its calls and keeps the sender's text, so the test can tell when it ran and
// whether the new text was already in place.
TEST_F(ControlsTest, ComboChangeEventRunsOnUserActionOnly) {
  auto* combo = new TComboBox(form.get());
  combo->SetItems({" 25", " 50", "100"});
  int changes = 0;
  std::string seen;
  combo->OnChange = [&](TControl* sender) {
    ++changes;
    seen = sender->Text();
  };
  form->Show();

  combo->SetText("100");
  combo->SetItemIndex(1);
  combo->SetItems({" 25", " 50", "100", "200"});
  // Three changes by code must leave the count at 0. Replacing the items must also keep the text "
  // 50" chosen by index 1.
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(combo->Text(), " 50");

  auto* qt = static_cast<QComboBox*>(combo->Widget());
  // With everything selected, the single key replaces " 50" by "7", which makes exactly one
  // change.
  qt->lineEdit()->selectAll();
  QTest::keyClicks(qt->lineEdit(), "7");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(seen, "7");
  EXPECT_EQ(combo->ItemIndex(), -1);  // typed text names no item

  // The signal is emitted both before and after the index moves, yet only one further OnChange may
  // result, so reporting the same pick twice must not count twice.
  emit qt->activated(3);  // as the drop-down list reports a pick
  qt->setCurrentIndex(3);
  emit qt->activated(3);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(seen, "200");
  EXPECT_EQ(combo->ItemIndex(), 3);

  auto* list = new TComboBox(form.get());
  // In this style the text has to be one of the items, unlike the editable combo above, where "7"
  // was accepted.
  list->SetStyle(TComboBoxStyle::csDropDownList);
  list->SetItems({"a", "b"});
  list->SetText("zzz");  // not an item: chooses nothing
  EXPECT_EQ(list->ItemIndex(), -1);
  list->SetText("b");
  EXPECT_EQ(list->ItemIndex(), 1);
}

// Walks one list through single mode, multiple mode and back, so each part starts from the
// selection the last one left.
TEST_F(ControlsTest, ListBoxSelectionInSingleAndMultipleMode) {
  auto* list = new TListBox(form.get());
  list->SetItems({"a", "b", "c", "d"});
  EXPECT_EQ(list->ItemIndex(), -1);
  EXPECT_EQ(list->SelCount(), 0);

  list->SetSelected(1, true);
  list->SetSelected(2, true);  // single mode: replaces the selection
  EXPECT_EQ(list->SelCount(), 1);
  EXPECT_EQ(list->ItemIndex(), 2);

  // Item 2 stays selected across the switch. Adding 0 and 3 makes three, and index 9 of a
  // four-item list adds nothing.
  list->SetMultiSelect(true);
  list->SetSelected(0, true);
  list->SetSelected(3, true);
  list->SetSelected(9, true);  // out of range: ignored
  EXPECT_EQ(list->SelCount(), 3);
  EXPECT_TRUE(list->Selected(0) && list->Selected(2) && list->Selected(3));
  EXPECT_FALSE(list->Selected(9));

  // Items 0 and 3 are still selected at this point. The test does not fix which of them survives
  // the return to single mode, only that no more than one does.
  list->SetSelected(2, false);
  list->SetMultiSelect(false);  // keeps at most one
  EXPECT_LE(list->SelCount(), 1);
  // Setting the index to -1 must also empty the selection, not just the index.
  list->SetItemIndex(-1);
  EXPECT_EQ(list->ItemIndex(), -1);
  EXPECT_EQ(list->SelCount(), 0);
}

TEST_F(ControlsTest, RadioGroupItemIndex) {
  auto* rg = new TRadioGroup(form.get());
  rg->SetItems({"one", "two", "three"});
  EXPECT_EQ(rg->ItemIndex(), -1);
  rg->SetItemIndex(2);
  EXPECT_EQ(rg->ItemIndex(), 2);
  // With three items the valid indexes are 0 to 2. An index of 7 clears the choice; it neither
  // keeps 2 nor stops at the last item.
  rg->SetItemIndex(7);
  EXPECT_EQ(rg->ItemIndex(), -1);
  EXPECT_EQ(rg->ItemCount(), 3);
}

// Cells are addressed as column, then row. Row 0 is the fixed heading row, which the grid has
// without being asked.
TEST_F(ControlsTest, GridFixedRowAndGrowth) {
  auto* grid = new TStringGrid(form.get());
  grid->SetColCount(3);
  grid->SetRowCount(12);
  grid->SetRowSelect(true);
  EXPECT_EQ(grid->RowCount(), 12);
  EXPECT_EQ(grid->FixedRows(), 1);

  grid->SetCell(0, 0, "Status");
  grid->SetCell(2, 0, "Filename");
  // Fills data rows 1 to 11 of the 12, so "f11" marks the last row before the grid grows.
  for (int r = 1; r < 12; ++r) grid->SetCell(2, r, "f" + std::to_string(r));
  EXPECT_EQ(grid->Cell(0, 0), "Status");
  EXPECT_EQ(grid->Cell(2, 11), "f11");
  EXPECT_EQ(grid->Cell(2, 12), "");  // outside
  grid->SetCell(0, 12, "lost");      // outside: ignored
  EXPECT_EQ(grid->RowCount(), 12);

  // Growing keeps every cell and adds empty rows.
  grid->SetRowCount(13);
  // Column 2, row 12 was outside the grid a moment ago and read as empty; after growth to 13 rows
  // it must hold text.
  grid->SetCell(2, 12, "f12");
  EXPECT_EQ(grid->RowCount(), 13);
  EXPECT_EQ(grid->Cell(2, 11), "f11");
  EXPECT_EQ(grid->Cell(2, 12), "f12");
  EXPECT_EQ(grid->Cell(0, 0), "Status");

  // The fixed row cannot be selected; the first data row is the default.
  EXPECT_EQ(grid->Row(), 1);
  // Row 0 is the heading and 13 lies past the last row, 12. Both requests must leave the selected
  // row where it was.
  grid->SetRow(0);
  EXPECT_EQ(grid->Row(), 1);
  grid->SetRow(12);
  EXPECT_EQ(grid->Row(), 12);
  grid->SetRow(13);
  EXPECT_EQ(grid->Row(), 12);

  grid->SetRowCount(0);  // never below the fixed row plus one
  // One fixed row plus one data row makes 2. The heading text has to survive the shrinking.
  EXPECT_EQ(grid->RowCount(), 2);
  EXPECT_EQ(grid->Cell(0, 0), "Status");
}

// Uses two pages and counts OnChange calls, to keep page changes made by the user apart from those
// made by code.
TEST_F(ControlsTest, HiddenTabsAreSwitchedOnlyByCode) {
  auto* pc = new TPageControl(form.get());
  pc->SetAlign(TAlign::alClient);
  auto* a = new TTabSheet(pc);
  a->SetCaption("A");
  auto* b = new TTabSheet(pc);
  b->SetCaption("B");
  int user_changes = 0;
  pc->OnChange = [&](TControl*) { ++user_changes; };
  form->Show();

  // With tabs shown, the keyboard switches pages (and tells OnChange).
  pc->SetActivePageIndex(0);
  // Ctrl+Tab moves from page 0 to page 1, which is b, and as a user's action it must reach the
  // handler once.
  QTest::keyClick(pc->Widget(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(pc->ActivePage(), b);
  EXPECT_EQ(user_changes, 1);

  pc->SetTabsVisible(false);
  auto* bar = pc->Widget()->findChild<QTabBar*>();
  EXPECT_FALSE(bar->isVisible());
  // With the tabs hidden, neither key combination may leave page b. Both directions are tried,
  // since a key that finds no further page would prove nothing.
  QTest::keyClick(pc->Widget(), Qt::Key_Tab, Qt::ControlModifier);
  QTest::keyClick(pc->Widget(), Qt::Key_PageUp, Qt::ControlModifier);
  EXPECT_EQ(pc->ActivePage(), b);

  pc->SetActivePage(a);
  EXPECT_EQ(pc->ActivePage(), a);
  pc->SetActivePageIndex(5);  // out of range: no change
  EXPECT_EQ(pc->ActivePageIndex(), 0);
  EXPECT_EQ(user_changes, 1);  // changes by code run no handler
  EXPECT_EQ(a->Caption(), "A");
}

// The expected path is panel, then PInner, which gets tab order 0 and so comes before the edits
// beside it, then edFirst inside it. The disabled edOff must be passed over.
TEST_F(ControlsTest, FocusFirstTabStopFollowsTabOrderIntoNestedContainers) {
  auto* panel = Make<TPanel>(form.get(), "P");
  panel->SetBounds(0, 0, 300, 200);
  auto* off = Make<TEdit>(panel, "edOff");
  auto* inner = Make<TPanel>(panel, "PInner");
  inner->SetBounds(0, 40, 300, 100);
  auto* first = Make<TEdit>(inner, "edFirst");
  Make<TEdit>(panel, "edLast");
  Make<TLabel>(panel, "lbl");
  off->SetEnabled(false);
  inner->SetTabOrder(0);
  EXPECT_EQ(panel->FocusFirstTabStop(), nullptr);  // form hidden: nothing can take the focus
  form->Show();
  // Qt reports focus only for a widget in the active window, so Focused() below depends on this
  // call.
  QApplication::setActiveWindow(form->Widget());
  EXPECT_EQ(panel->FocusFirstTabStop(), first);
  EXPECT_TRUE(first->Focused());
  EXPECT_FALSE(off->CanFocus());
  EXPECT_FALSE(panel->TabStop());
  EXPECT_TRUE(first->TabStop());
}

// Deletes a panel that has one child and checks what its listener can still see at that moment.
TEST_F(ControlsTest, DestroyListenersRunBeforeChildrenGo) {
  auto* panel = new TPanel(form.get());
  auto* edit = new TEdit(panel);
  int calls = 0;
  bool child_alive = false;
  panel->WatchDestroy([&](ControlAccess* c) {
    ++calls;
    // Looks at the child list from inside the listener: a count of 1 means the edit has not been
    // removed yet.
    child_alive = c->Controls().size() == 1;
  });
  // Adds 100 so that a cancelled listener that still ran would show clearly: the total would be
  // 101 instead of 1.
  int token = edit->WatchDestroy([&](ControlAccess*) { calls += 100; });
  edit->UnwatchDestroy(token);
  delete panel;
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(child_alive);
  // The deleted panel must also have left its parent's list, or the form would keep a dangling
  // pointer.
  EXPECT_TRUE(form->Controls().empty());
}

// Saves a small picture, loads it into a second image and saves it again. Identical bytes at the
// end show that a round trip loses nothing.
TEST_F(ControlsTest, ImagePictureRoundTripsAsBitmapAndRefusesUnknownKinds) {
  auto* image = new TImage(form.get());
  EXPECT_EQ(image->PictureKind(), "");
  QImage pic(4, 3, QImage::Format_RGB32);
  pic.fill(QColor(10, 20, 30));
  image->SetPicture(pic);
  EXPECT_EQ(image->PictureKind(), "bmp");
  std::string stream;
  image->SavePicture(stream);
  // ASSERT stops the test here if the stream is too short for the two-byte signature compared
  // next.
  ASSERT_GE(stream.size(), 2u);
  EXPECT_EQ(stream.substr(0, 2), "BM");

  auto* other = new TImage(form.get());
  EXPECT_TRUE(other->LoadPicture("bmp", stream));
  EXPECT_EQ(other->Picture().size(), QSize(4, 3));
  EXPECT_EQ(other->Picture().pixelColor(1, 1), QColor(10, 20, 30));
  std::string again;
  other->SavePicture(again);
  EXPECT_EQ(again, stream);

  EXPECT_FALSE(other->LoadPicture("png", stream));       // unknown kind
  // The signature is right but no bitmap follows, so the kind and the first two bytes alone must
  // not be enough. A refused load has to leave the earlier picture in place.
  EXPECT_FALSE(other->LoadPicture("bmp", "BMgarbage"));  // does not decode
  EXPECT_EQ(other->PictureKind(), "bmp");                // unchanged
  other->ClearPicture();
  EXPECT_EQ(other->PictureKind(), "");
}

TEST_F(ControlsTest, RichEditLinesAndStreamForm) {
  auto* rich = new TRichEdit(form.get());
  rich->SetLines({"Not Configured", "Not Ready", "Idle"});
  rich->SetLine(0, "Configured!");
  EXPECT_EQ(rich->Lines(), (std::vector<std::string>{"Configured!", "Not Ready", "Idle"}));
  // Lines are joined with CR LF and none follows the last one, so three lines hold two breaks.
  EXPECT_EQ(rich->Text(), "Configured!\r\nNot Ready\r\nIdle");
  std::string stream;
  rich->SaveLines(stream);
  auto* copy = new TRichEdit(form.get());
  EXPECT_TRUE(copy->LoadLines(stream));
  EXPECT_EQ(copy->Lines(), rich->Lines());
  // An empty stream is a valid load that leaves 0 lines, not a failure and not one empty line.
  EXPECT_TRUE(copy->LoadLines(""));
  EXPECT_EQ(copy->LineCount(), 0);
}

}  // namespace
}  // namespace platform

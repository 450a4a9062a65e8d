/*
 * Checks how a view turns the controls of a panel into stored records and back, with fake controls
 * standing in for real widgets. A typical test attaches a panel and a key handler, names a file,
 * then calls Insert, fills the controls and calls Post; the resulting bytes are compared with ones
 * assembled by hand. The reverse path writes such bytes first and expects the controls to show
 * them. Descriptors kept under ZF keys tie a file to a panel's layout, and they decide whether the
 * two may be joined. Other tests cover the walk that numbers the fields and the active state that
 * governs colours and editing.
 */
#include "store/zdb_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/storex/fake_controls.h"
#include "tests/storex/store_fixture.h"

namespace store {
namespace {

using platform::clSilver;
using platform::clWindow;
using test::CheckField;
using test::ContainerBuilder;
using test::FakeControl;
using test::FieldBytes;
using test::Le32;
using test::TempFolder;
using test::TextField;
using State = platform::TCheckBoxState;

// The type goes in as a raw byte, not a digit: type 6 with "edtSQStatus" and "TEdit" gives '\x06'
// followed by ".edtSQStatus.TEdit".
std::string Descriptor(int type, const std::string& name, const std::string& cls) {
  return std::string(1, static_cast<char>(type)) + "." + name + "." + cls;
}

// ---- The three record layouts of the application's files ---------------

struct Layout {
  const char* file;
  const char* panel;
  std::vector<std::pair<std::string, std::string>> controls;  // class, name
  // Index into both controls and values; the two lists must have equal length and order.
  int key_field;
  std::vector<std::string> values;  // edit text, or "0"/"1" for a check box
};

// The empty error messages and the mix of set and clear check boxes make the rows cover blank
// fields as well as filled ones.
const Layout kLayouts[] = {
    {"sque.zdb", "PSendQue",
     {{"TEdit", "edtSQFilename"}, {"TEdit", "edtSQStatus"}, {"TEdit", "edtSQAddedDate"}},
     0,
     {"faxes/12180001.APF", "Q", "12/18/2026 11:30 PM"}},
    {"vIn.zdb", "PIncoming",
     {{"TEdit", "edtICDateTime"}, {"TCheckBox", "cbICError"}, {"TEdit", "edtICErrorMessage"},
      {"TEdit", "edtICFaxFilename"}, {"TCheckBox", "cbICIsFax"}},
     3,
     {"12/18/2026 11:30 PM", "0", "", "faxes/12180001.APF", "1"}},
    {"vOut.zdb", "POutgoing",
     {{"TEdit", "edtOCDateTime"}, {"TEdit", "edtOCErrorMessage"}, {"TCheckBox", "cbOCIsError"},
      {"TEdit", "edtOCStatus"}, {"TEdit", "edtOCDateTimeSent"}, {"TEdit", "edtOCFilename"}},
     5,
     {"12/19/2026 12:05 AM", "", "0", "S", "12/19/2026 12:05 AM", "faxes/12180001.APF"}},
};

// A record window's panel and view, as the window definition builds them.
struct RecordWindow {
  explicit RecordWindow(const Layout& layout) : panel("TPanel", layout.panel) {
    for (const auto& [cls, name] : layout.controls) controls.push_back(panel.Add(cls, name));
    // The pointer is captured by value and its text read at call time, so the key reflects what
    // Fill put into the control.
    FakeControl* key = controls[layout.key_field];
    view.OnKey = [key](TZDB&, TKey& k) { k = key->Text().substr(0, 255); };
    view.SetPanel(&panel);
  }
  // Values are passed separately from the layout, so a caller can fill the same panel with other
  // data. They must match the controls one for one.
  void Fill(const Layout& layout, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < controls.size(); ++i) {
      if (layout.controls[i].first == "TCheckBox") {
        controls[i]->SetState(values[i] == "1" ? State::cbChecked : State::cbUnchecked);
      } else {
        controls[i]->SetText(values[i]);
      }
    }
  }
  std::vector<std::string> Values(const Layout& layout) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < controls.size(); ++i) {
      out.push_back(layout.controls[i].first == "TCheckBox"
                        ? std::to_string(static_cast<int>(controls[i]->State()))
                        : controls[i]->Text());
    }
    return out;
  }
  FakeControl panel;
  std::vector<FakeControl*> controls;
  // As the last member, the view is destroyed before the panel and controls it refers to, and
  // closes its file at that point.
  TZDBView view;
};

// Joins the fields in control order. A check box contributes the number 0 or 1, any other control
// its text.
std::string RecordBytes(const Layout& layout, const std::vector<std::string>& values) {
  std::string item;
  for (std::size_t i = 0; i < values.size(); ++i) {
    item += layout.controls[i].first == "TCheckBox" ? CheckField(values[i] == "1" ? 1 : 0)
                                                    : TextField(values[i]);
  }
  return item;
}

// Returns the unfinished builder so that callers can append more descriptors or records before
// calling Build.
ContainerBuilder Descriptors(const Layout& layout) {
  ContainerBuilder b;
  for (std::size_t i = 0; i < layout.controls.size(); ++i) {
    const int type = layout.controls[i].first == "TCheckBox" ? 1 : 6;
    b.Admin(TZDBView::DescriptorKey(static_cast<int>(i)),
            Descriptor(type, layout.controls[i].second, layout.controls[i].first));
  }
  return b;
}

class RecordLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(RecordLayoutTest, WrittenFromThePanelByteForByteAndLoadedBack) {
  const Layout& layout = GetParam();
  TempFolder dir;
  const std::string path = dir.File(layout.file);
  {
    RecordWindow w(layout);
    w.view.SetFileName(path);
    w.view.Insert();
    w.Fill(layout, layout.values);
    w.view.Post();
  }  // the view saves and closes the file

  // Apart from the descriptor keys, the expected bytes do not come from the view, so a change to
  // the stored format shows up here even if writing and loading still agree with each other.
  const std::string expected =
      Descriptors(layout).Add(layout.values[layout.key_field], RecordBytes(layout, layout.values), test::kPlain).Build();
  EXPECT_EQ(test::ReadFile(path), expected);

  RecordWindow again(layout);
  again.view.SetFileName(path);
  // One Insert and Post must leave exactly one record; the descriptors are not counted.
  EXPECT_EQ(again.view.Count(), 1);
  EXPECT_EQ(again.Values(layout), layout.values);
}

TEST_P(RecordLayoutTest, HandBuiltFileLoadsIntoThePanel) {
  const Layout& layout = GetParam();
  TempFolder dir;
  const std::string path = dir.File(layout.file);
  std::vector<std::string> second = layout.values;
  // Only the key field changes, which gives the second record its own key and makes it
  // distinguishable from the first once loaded.
  second[layout.key_field] = "faxes/12180002.APF";
  test::WriteFile(path, Descriptors(layout)
                            .Add(layout.values[layout.key_field], RecordBytes(layout, layout.values), test::kPlain)
                            .Add(second[layout.key_field], RecordBytes(layout, second), test::kPlain)
                            .Build());
  RecordWindow w(layout);
  w.view.SetFileName(path);
  ASSERT_EQ(w.view.Count(), 2);
  // Opening the file shows the first record without any navigation call. Next loads the second,
  // and Eof is already true while that last record is showing.
  EXPECT_EQ(w.Values(layout), layout.values);
  w.view.Next();
  EXPECT_EQ(w.Values(layout), second);
  EXPECT_TRUE(w.view.Eof());
}

INSTANTIATE_TEST_SUITE_P(ApplicationFiles, RecordLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& p) { return std::string(p.param.panel); });

TEST(ZdbViewStructureTest, FileOfAnotherPanelIsRefused) {
  TempFolder dir;
  const std::string path = dir.File("sque.zdb");
  {
    RecordWindow w(kLayouts[0]);
    w.view.SetFileName(path);
    w.view.Insert();
    w.Fill(kLayouts[0], kLayouts[0].values);
    w.view.Post();
  }
  // Kept to prove that the refused open below leaves the file's bytes unchanged, descriptors
  // included.
  const std::string before = test::ReadFile(path);

  // The incoming-calls panel has five fields; the send-queue records hold
  // three, so loading one before the check would fail with a read error.
  RecordWindow other(kLayouts[1]);
  // The exception is caught by hand because its message is checked too, not just its type.
  try {
    other.view.SetFileName(path);
    FAIL() << "accepted";
  } catch (const EZDBViewError& e) {
    EXPECT_STREQ(e.what(), "File doesn't match panel");
  }
  EXPECT_EQ(other.view.FileName(), "");
  EXPECT_FALSE(other.view.FileAssigned());
  // Blank texts and clear check boxes are the fakes' starting values, so no part of a record
  // reached the controls.
  EXPECT_EQ(other.Values(kLayouts[1]), (std::vector<std::string>{"", "0", "", "", "0"}));
  EXPECT_EQ(test::ReadFile(path), before);

  // Set the other way round, the panel is dropped instead.
  TZDBView view;
  // Without a panel there is no layout to compare, so the file opens. The check is then made when
  // the panel arrives.
  view.SetFileName(path);
  FakeControl panel("TPanel", "PIncoming");
  for (const auto& [cls, name] : kLayouts[1].controls) panel.Add(cls, name);
  EXPECT_THROW(view.SetPanel(&panel), EZDBViewError);
  EXPECT_EQ(view.Panel(), nullptr);
  EXPECT_EQ(view.FieldCount(), 0);
  // Whichever of file and panel is set second is the one given up; the file set earlier stays
  // assigned.
  EXPECT_TRUE(view.FileAssigned());
}

TEST(ZdbViewStructureTest, DescriptorRules) {
  TempFolder dir;
  // An empty file with other descriptors gets the panel's own.
  const std::string empty = dir.File("empty.zdb");
  // With no records stored, the old descriptors describe nothing and can be replaced. ZF.0002,
  // absent from this file, must appear as well.
  test::WriteFile(empty, ContainerBuilder().Admin("ZF.0000", Descriptor(6, "other", "TEdit")).Build());
  {
    RecordWindow w(kLayouts[0]);
    w.view.SetFileName(empty);
    EXPECT_TRUE(w.view.FileAssigned());
    EXPECT_EQ(w.view.AdminAsString("ZF.0000"), Descriptor(6, "edtSQFilename", "TEdit"));
    EXPECT_EQ(w.view.AdminAsString("ZF.0002"), Descriptor(6, "edtSQAddedDate", "TEdit"));
  }
  // A file written for a panel with more fields whose first descriptors
  // agree is accepted.
  const std::string wider = dir.File("wider.zdb");
  // Only the panel's three descriptors are compared. The fourth, and the extra text at the end of
  // the record, are ignored on loading.
  test::WriteFile(wider, Descriptors(kLayouts[0])
                             .Admin("ZF.0003", Descriptor(6, "edtExtra", "TEdit"))
                             .Add("k", RecordBytes(kLayouts[0], kLayouts[0].values) + TextField("x"), test::kPlain)
                             .Build());
  {
    RecordWindow w(kLayouts[0]);
    w.view.SetFileName(wider);
    EXPECT_TRUE(w.view.FileAssigned());
    EXPECT_EQ(w.Values(kLayouts[0]), kLayouts[0].values);
  }
  // A read-only file without descriptors is accepted and stays without.
  const std::string locked = dir.File("locked.zdb");
  test::WriteFile(locked, ContainerBuilder().Add("k", RecordBytes(kLayouts[0], kLayouts[0].values), test::kPlain).Build());
  // Replaces all permission bits with owner read, which makes the view open the file read-only, so
  // it cannot add the panel's descriptors.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read);
  {
    RecordWindow w(kLayouts[0]);
    w.view.SetFileName(locked);
    EXPECT_TRUE(w.view.ReadOnly());
    EXPECT_TRUE(w.view.FileAssigned());
    EXPECT_FALSE(w.view.AdminExists("ZF.0000"));
    EXPECT_EQ(w.Values(kLayouts[0]), kLayouts[0].values);
  }
  // Case counts in a descriptor.
  const std::string cased = dir.File("cased.zdb");
  // The record matters here: it keeps the file from counting as empty, so its descriptor is
  // compared instead of being overwritten.
  test::WriteFile(cased, ContainerBuilder()
                             .Admin("ZF.0000", Descriptor(6, "EDTSQFILENAME", "TEdit"))
                             .Add("k", TextField("k"), test::kPlain)
                             .Build());
  RecordWindow w(kLayouts[0]);
  EXPECT_THROW(w.view.SetFileName(cased), EZDBViewError);
}

// The number is padded with zeros to at least four digits and is not cut beyond that, so 10000
// takes five.
TEST(ZdbViewStructureTest, DescriptorKeys) {
  EXPECT_EQ(TZDBView::DescriptorKey(0), "ZF.0000");
  EXPECT_EQ(TZDBView::DescriptorKey(42), "ZF.0042");
  EXPECT_EQ(TZDBView::DescriptorKey(10000), "ZF.10000");
}

// ---- The panel walk ------------------------------------------------------

TEST(ZdbViewWalkTest, FieldsFollowTheControlOrder) {
  FakeControl panel("TPanel", "P", -999);  // the panel's own Tag is not looked at
  // Labels and buttons hold no record data and get no field.
  panel.Add("TLabel", "label");
  panel.Add("TEdit", "e1");
  panel.Add("TCheckBox", "c1");
  // A group box is not a field itself, but its children are numbered at the group's place in the
  // order.
  FakeControl* group = panel.Add("TGroupBox", "group");
  group->Add("TEdit", "e2");
  group->Add("TImage", "img");  // non-windowed: first in its container
  // A Tag of -999 leaves out a control together with everything inside it, so "hidden" gets no
  // field although its own Tag is ordinary.
  FakeControl* excluded = panel.Add("TPanel", "excluded", -999);
  excluded->Add("TEdit", "hidden");
  panel.Add("TEdit", "excludedEdit", -999);
  panel.Add("TGroupBox", "emptyGroup");
  // Page control and sheets are passed through in the same way, page by page.
  FakeControl* pages = panel.Add("TPageControl", "pages");
  pages->Add("TTabSheet", "page1")->Add("TEdit", "p1");
  pages->Add("TTabSheet", "page2")->Add("TListBox", "p2");
  panel.Add("TRichEdit", "rich");
  panel.Add("TButton", "button");
  panel.Add("TRadioGroup", "radio");
  panel.Add("TComboBox", "combo");
  panel.Add("TMemo", "memo");
  // Added last, yet expected as field 0, because non-windowed controls come before the windowed
  // ones of the same container.
  panel.Add("TImage", "topImage");

  TZDBView view;
  view.SetPanel(&panel);
  std::vector<std::pair<std::string, int>> fields;
  for (int i = 0; i < view.FieldCount(); ++i) fields.emplace_back(view.FieldName(i), view.Field(i).type_code);
  // The codes group controls by stored form: 9 for images, 8 for rich text, 6 for edits, combos
  // and memos, 2 for list boxes, 1 for check boxes and radio groups. Their order fixes both
  // descriptor numbers and record layout, so a changed walk would make existing files mismatch.
  const std::vector<std::pair<std::string, int>> expected = {
      {"topImage", 9}, {"e1", 6}, {"c1", 1}, {"img", 9}, {"e2", 6}, {"p1", 6}, {"p2", 2},
      {"rich", 8},     {"radio", 1}, {"combo", 6}, {"memo", 6}};
  EXPECT_EQ(fields, expected);
  // Edit and memo share code 6, but the descriptor also holds the class name, so swapping one for
  // the other changes the layout.
  EXPECT_EQ(view.FieldDescriptor(1), Descriptor(6, "e1", "TEdit"));
  EXPECT_EQ(view.FieldDescriptor(10), Descriptor(6, "memo", "TMemo"));

  // Destroying the panel drops it from the view.
  auto owned = std::make_unique<FakeControl>("TPanel", "gone");
  owned->Add("TEdit", "e");
  // A new panel replaces the old one's field list entirely: eleven fields become one.
  view.SetPanel(owned.get());
  EXPECT_EQ(view.FieldCount(), 1);
  // The view must notice the destruction itself, or it would keep pointers to freed controls.
  owned.reset();
  EXPECT_EQ(view.Panel(), nullptr);
  EXPECT_EQ(view.FieldCount(), 0);
}

// ---- Field formats of the control kinds ----------------------------------

class ZdbViewFormatTest : public ::testing::Test {
 protected:
  // One control of each stored kind, in a fixed order that the expected byte strings below depend
  // on. Controls are added before SetPanel, which builds the field list.
  void SetUp() override {
    edit_ = panel_.Add("TEdit", "edit");
    check_ = panel_.Add("TCheckBox", "check");
    list_ = panel_.Add("TListBox", "list");
    radio_ = panel_.Add("TRadioGroup", "radio");
    combo_ = panel_.Add("TComboBox", "combo");
    rich_ = panel_.Add("TRichEdit", "rich");
    image_ = panel_.Add("TImage", "image");  // non-windowed: field 0
    list_->SetItems(5);
    radio_->SetItems(3);
    // A constant key keeps these tests about field contents, independent of any control's text.
    view_.OnKey = [](TZDB&, TKey& k) { k = "key"; };
    view_.SetPanel(&panel_);
    view_.SetFileName(dir_.File("formats.zdb"));
  }
  // Returns the current record exactly as stored, so formats can be compared without going through
  // the loading code.
  std::string Raw() {
    std::string bytes;
    view_.GetItem(&bytes);
    return bytes;
  }
  // Replaces the stored record and loads it into the controls.
  void Load(const std::string& item) {
    view_.ChangeItem(item);
    view_.Refresh();
  }

  // Declared first and so destroyed last, after view_ has let go of its file in the folder.
  TempFolder dir_;
  FakeControl panel_{"TPanel", "P"};
  FakeControl *edit_, *check_, *list_, *radio_, *combo_, *rich_, *image_;
  TZDBView view_;
};

TEST_F(ZdbViewFormatTest, SavedFields) {
  view_.Insert();
  check_->SetState(State::cbGrayed);
  list_->SetMultiSelect(true);
  // Items are selected as 3 then 1 but stored in ascending order with a closing -1: three 32-bit
  // values, 1, 3, -1, making 12 bytes.
  list_->SetSelected(3, true);
  list_->SetSelected(1, true);
  radio_->SetItemIndex(2);
  combo_->SetText("combo text");
  rich_->SetText("rich");
  // A picture is stored as its three-letter kind directly followed by its data, here "bmpBMxxxx".
  image_->SetPicture("bmp", "BMxxxx");
  view_.Post();
  // The image leads as field 0. The untouched edit still stores one NUL byte, and the grayed check
  // box stores 2.
  const std::string expected = FieldBytes("bmpBMxxxx") + FieldBytes(std::string(1, '\0')) +
                               CheckField(2) + FieldBytes(Le32(1) + Le32(3) + Le32(-1)) +
                               FieldBytes(Le32(2)) + TextField("combo text") +
                               FieldBytes("<html>rich</html>");
  EXPECT_EQ(Raw(), expected);

  // Nothing chosen: a list is the single -1, a radio group -1, an empty
  // picture an empty field.
  view_.Insert();
  // Posting straight after Insert shows that Insert blanked the controls; otherwise values from
  // the first record would reappear here.
  view_.Post();
  EXPECT_EQ(Raw(), FieldBytes("") + FieldBytes(std::string(1, '\0')) + CheckField(0) +
                       FieldBytes(Le32(-1)) + FieldBytes(Le32(-1)) + TextField("") +
                       FieldBytes("<html></html>"));
}

TEST_F(ZdbViewFormatTest, LoadedFieldsAndDamagedOnes) {
  // Stores a blank record, so that Load has a current one to replace.
  view_.Insert();
  view_.Post();
  // The text ends at the first NUL; the check state is the low byte; list
  // indexes end at -1 or at the item count.
  Load(FieldBytes("icoICON") + FieldBytes(std::string("ab\0cd", 5)) + FieldBytes(Le32(0x101)) +
       FieldBytes(Le32(0) + Le32(4) + Le32(5) + Le32(2)) + FieldBytes(Le32(1)) + FieldBytes("no nul") +
       FieldBytes("<html>r</html>"));
  EXPECT_EQ(image_->PictureKind(), "ico");
  EXPECT_EQ(edit_->Text(), "ab");
  // 0x101 has low byte 1, hence checked; the higher bytes are ignored.
  EXPECT_EQ(check_->State(), State::cbChecked);
  EXPECT_TRUE(list_->Selected(0));
  EXPECT_TRUE(list_->Selected(4));
  // The stored indexes are 0, 4, 5, 2. With five items, 5 equals the count and ends the list, so 2
  // is never reached.
  EXPECT_FALSE(list_->Selected(2));
  EXPECT_TRUE(list_->MultiSelect());  // more than one selected keeps it on
  EXPECT_EQ(radio_->ItemIndex(), 1);
  // A text with no terminating NUL is accepted and taken to the end of its field.
  EXPECT_EQ(combo_->Text(), "no nul");
  EXPECT_EQ(rich_->Text(), "r");

  // Damaged fields clear their controls; an image of unknown kind stays.
  list_->SetMultiSelect(false);
  Load(FieldBytes("gifGIF89") + FieldBytes("") + FieldBytes("\x01") + FieldBytes(Le32(1)) +
       FieldBytes("ab") + FieldBytes("") + FieldBytes(""));
  // "gif" is not a known kind, so the icon loaded before remains in place.
  EXPECT_EQ(image_->PictureKind(), "ico");
  EXPECT_EQ(edit_->Text(), "");
  // The field holds one byte, too short for a check state, so the box is cleared although that
  // byte is 1.
  EXPECT_EQ(check_->State(), State::cbUnchecked);
  EXPECT_EQ(list_->SelCount(), 0);  // no terminator
  EXPECT_FALSE(list_->MultiSelect());
  // Two bytes are too few for a 32-bit index, so the radio group falls back to no choice.
  EXPECT_EQ(radio_->ItemIndex(), -1);
  Load(FieldBytes("bmpBAD") + FieldBytes("") + FieldBytes("") + FieldBytes(Le32(2) + Le32(-1)) +
       FieldBytes("") + FieldBytes("") + FieldBytes(""));
  // Unlike an unknown kind, a known kind whose data fails to decode clears the picture.
  EXPECT_EQ(image_->PictureKind(), "");  // undecodable graphic
  EXPECT_TRUE(list_->Selected(2));
  // A single selected item with a proper terminator is loaded without turning multiple selection
  // on.
  EXPECT_FALSE(list_->MultiSelect());
}

TEST_F(ZdbViewFormatTest, UnknownGraphicClassStopsThePost) {
  view_.Insert();
  // Accepted by the control itself; the class is only rejected when Post converts the picture into
  // a field.
  image_->SetPicture("jpeg", "....");
  try {
    view_.Post();
    FAIL() << "stored";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unknown graphic class");
  }
  // A failed Post stores nothing and stays in insert mode, so the entered data can be corrected
  // and posted again.
  EXPECT_EQ(view_.Count(), 0);
  EXPECT_TRUE(view_.Inserting());
  EXPECT_TRUE(view_.Active());
}

// ---- Active state -------------------------------------------------------

TEST(ZdbViewActiveTest, ColoursReadOnlyAndFocus) {
  TempFolder dir;
  RecordWindow w(kLayouts[1]);
  w.view.SetFileName(dir.File("vIn.zdb"));
  // Tests each control until one fails. The generic parameter lets different lambdas be passed in.
  auto all = [&](auto pred) {
    for (auto* c : w.controls)
      if (!pred(c)) return false;
    return true;
  };
  // Opening a file that has no records yet does not start editing; the controls wait in the
  // inactive colour.
  EXPECT_FALSE(w.view.Active());
  EXPECT_TRUE(all([](FakeControl* c) { return c->Color() == clSilver; }));
  EXPECT_TRUE(w.controls[0]->ReadOnly());

  w.view.Insert();
  EXPECT_TRUE(w.view.Active());
  EXPECT_TRUE(all([](FakeControl* c) { return c->Color() == clWindow && !c->ReadOnly(); }));
  // Becoming active also moves the focus to the first control, and the panel's drawing must be
  // released again afterwards.
  EXPECT_TRUE(w.controls[0]->Focused());
  EXPECT_FALSE(w.panel.frozen_);
  w.Fill(kLayouts[1], kLayouts[1].values);
  w.view.Post();
  EXPECT_FALSE(w.view.Active());
  EXPECT_TRUE(all([](FakeControl* c) { return c->Color() == clSilver; }));
  EXPECT_TRUE(w.controls[3]->ReadOnly());

  // A colour change applies at once; the drawing is frozen meanwhile.
  const int freezes = w.panel.freezes_;
  w.view.SetInactiveColor(platform::clGray);
  EXPECT_EQ(w.panel.freezes_, freezes + 1);
  EXPECT_FALSE(w.panel.frozen_);
  EXPECT_TRUE(all([](FakeControl* c) { return c->Color() == platform::clGray; }));
  w.view.SetInactiveColor(platform::clGray);
  // Setting the colour already in use does no repainting, so the count stays at one more than
  // before.
  EXPECT_EQ(w.panel.freezes_, freezes + 1);

  // Editing drops unsaved changes by loading the stored record again.
  w.controls[0]->SetText("unsaved");
  w.view.DoEdit();
  EXPECT_EQ(w.controls[0]->Text(), kLayouts[1].values[0]);
  EXPECT_TRUE(w.view.Active());
  w.view.DoCancel();
  EXPECT_FALSE(w.view.Active());

  // Post while inactive stores nothing.
  w.controls[0]->SetText("ignored");
  w.view.DoPost();
  // Reloads from the file, so the text shown is the stored one. Had the inactive DoPost written
  // anything, "ignored" would appear instead.
  w.view.Refresh();
  EXPECT_EQ(w.controls[0]->Text(), kLayouts[1].values[0]);
}

TEST(ZdbViewActiveTest, AutoEditKeepsTheViewActive) {
  TempFolder dir;
  FakeControl panel("TPanel", "P");
  FakeControl* edit = panel.Add("TEdit", "e");
  TZDBView view;
  // Set before panel and file, so the view becomes active by itself once both are present, with no
  // Insert or DoEdit.
  view.SetAutoEdit(true);
  view.OnKey = [edit](TZDB&, TKey& k) { k = edit->Text(); };
  view.SetPanel(&panel);
  view.SetFileName(dir.File("auto.zdb"));
  EXPECT_TRUE(view.Active());
  EXPECT_EQ(edit->Color(), clWindow);
  view.Insert();
  edit->SetText("a");
  view.Post();
  // Without automatic editing Post makes the view inactive; here the controls must remain editable
  // after it.
  EXPECT_TRUE(view.Active());
  EXPECT_TRUE(view.Editing() || !view.Inserting());
}

}  // namespace
}  // namespace store

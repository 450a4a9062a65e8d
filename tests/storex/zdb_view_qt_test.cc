// The record layouts of the application's three files, written from real
// panels of the windowing layer and loaded back into them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/buttons.h"
#include "platform/ui/containers.h"
#include "platform/ui/edits.h"
#include "platform/ui/forms.h"
#include "store/zdb_view.h"
#include "tests/storex/store_fixture.h"

namespace store {
namespace {

using platform::TCheckBoxState;
using test::CheckField;
using test::ContainerBuilder;
using test::TempFolder;
using test::TextField;

// Creates the one application object before the first test and destroys it after the last, since
// the windows below build real controls that need a running application.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<platform::TApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  // The argument data sits in members declared before app_, so it outlives the application even if
  // the environment is destroyed without a TearDown.
  int argc_ = 1;
  char name_[16] = "storex_qt";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<platform::TApplication> app_;
};
// Registration happens during static initialization, ahead of the test run. The framework takes
// ownership of the environment, so it must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct Field {
  bool check;
  const char* name;
  // Read according to check: compared with '1' for a check box, used verbatim for an edit.
  const char* value;  // text, or "0"/"1"
};

struct Layout {
  const char* file;
  const char* panel;
  std::vector<Field> fields;
  // Zero-based index into fields of the control whose text becomes the record key; 3 in the
  // PIncoming row selects edtICFaxFilename.
  int key;
};

// Row order inside fields matters: it is the order in which controls are created, descriptors
// numbered and record bytes laid out.
const Layout kLayouts[] = {
    {"sque.zdb", "PSendQue",
     {{false, "edtSQFilename", "faxes/12180001.APF"}, {false, "edtSQStatus", "Q"},
      {false, "edtSQAddedDate", "12/18/2026 11:30 PM"}},
     0},
    {"vIn.zdb", "PIncoming",
     {{false, "edtICDateTime", "12/18/2026 11:30 PM"}, {true, "cbICError", "0"},
      {false, "edtICErrorMessage", ""}, {false, "edtICFaxFilename", "faxes/12180001.APF"},
      {true, "cbICIsFax", "1"}},
     3},
    {"vOut.zdb", "POutgoing",
     {{false, "edtOCDateTime", "12/19/2026 12:05 AM"}, {false, "edtOCErrorMessage", ""},
      {true, "cbOCIsError", "0"}, {false, "edtOCStatus", "S"},
      {false, "edtOCDateTimeSent", "12/19/2026 12:05 AM"}, {false, "edtOCFilename", "faxes/12180001.APF"}},
     5},
};

// A record window: a form with the record panel and its view.
struct Window {
  explicit Window(const Layout& layout) {
    panel = new platform::TPanel(&form);
    panel->SetName(layout.panel);
    for (const auto& f : layout.fields) {
      // The cast gives both branches of the conditional a common pointer type.
      platform::TControl* c = f.check ? static_cast<platform::TControl*>(new platform::TCheckBox(panel))
                                      : new platform::TEdit(panel);
      c->SetName(f.name);
      c->SetColor(platform::clSilver);
      controls.push_back(c);
    }
    platform::TControl* key = controls[layout.key];
    // The handler reads the control when it is called, so it sees text filled in later. At most
    // the first 255 bytes go into the key.
    view.OnKey = [key](TZDB&, TKey& k) { k = key->Text().substr(0, 255); };
    view.SetPanel(panel);
  }
  void Fill(const Layout& layout) {
    for (std::size_t i = 0; i < controls.size(); ++i) {
      if (layout.fields[i].check) {
        controls[i]->SetState(layout.fields[i].value[0] == '1' ? TCheckBoxState::cbChecked
                                                               : TCheckBoxState::cbUnchecked);
      } else {
        controls[i]->SetText(layout.fields[i].value);
      }
    }
  }
  std::vector<std::string> Values(const Layout& layout) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < controls.size(); ++i) {
      // A state becomes its number, so unchecked and checked compare directly with the "0" and "1"
      // of the table.
      out.push_back(layout.fields[i].check ? std::to_string(static_cast<int>(controls[i]->State()))
                                           : controls[i]->Text());
    }
    return out;
  }

  platform::TForm form;
  platform::TPanel* panel;
  std::vector<platform::TControl*> controls;
  // Declared last and therefore destroyed first, while the form, panel and controls still exist.
  TZDBView view;
};

// Assembles the file independently of the panel: one descriptor per field, then a single record.
// Field 0 of PSendQue gives byte 6 followed by ".edtSQFilename.TEdit" under ZF.0000.
std::string Expected(const Layout& layout) {
  ContainerBuilder b;
  std::string item;
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    const Field& f = layout.fields[i];
    b.Admin(TZDBView::DescriptorKey(static_cast<int>(i)),
            std::string(1, f.check ? '\x01' : '\x06') + "." + f.name + "." + (f.check ? "TCheckBox" : "TEdit"));
    item += f.check ? CheckField(f.value[0] == '1') : TextField(f.value);
  }
  return b.Add(layout.fields[layout.key].value, item, test::kPlain).Build();
}

class QtRecordLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(QtRecordLayoutTest, RealPanelWritesTheLayoutAndLoadsItBack) {
  const Layout& layout = GetParam();
  TempFolder dir;
  const std::string path = dir.File(layout.file);
  {
    // The block destroys the first window before the file's bytes are compared.
    Window w(layout);
    w.view.SetFileName(path);
    EXPECT_EQ(w.controls[0]->Color(), platform::clSilver);
    EXPECT_TRUE(w.controls[0]->ReadOnly());
    // Insert switches the controls from silver and read-only to window colour and editable; Post
    // makes them read-only again.
    w.view.Insert();
    EXPECT_EQ(w.controls[0]->Color(), platform::clWindow);
    EXPECT_FALSE(w.controls[0]->ReadOnly());
    w.Fill(layout);
    w.view.Post();
    EXPECT_TRUE(w.controls[0]->ReadOnly());
    w.view.SetFileName("");
  }
  EXPECT_EQ(test::ReadFile(path), Expected(layout));

  // A new window starts with blank controls, so the values must come from the file. Setting the
  // file name is enough to load the first record.
  Window again(layout);
  again.view.SetFileName(path);
  std::vector<std::string> want;
  for (const auto& f : layout.fields) want.push_back(f.value);
  EXPECT_EQ(again.Values(layout), want);

  // The file refuses a panel of another layout.
  const Layout& other = std::string(layout.panel) == "PSendQue" ? kLayouts[1] : kLayouts[0];
  // PSendQue is tried against PIncoming, and the other two against PSendQue, so a layout never
  // meets itself. The first field names already differ.
  Window foreign(other);
  EXPECT_THROW(foreign.view.SetFileName(path), EZDBViewError);
  EXPECT_EQ(foreign.view.FileName(), "");
}

// Panel names serve as test name suffixes, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(ApplicationFiles, QtRecordLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& p) { return std::string(p.param.panel); });

}  // namespace
}  // namespace store

// The control center: its start-up texts and settings, Save, the dial-up
// entry list, the modem selection, the navigation and the program's six
// windows, under the offscreen platform with a scratch settings folder and
// a scripted dial-up layer.
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/fax_view.h"
#include "app/help.h"
#include "app/inlogs.h"
#include "app/outlogs.h"
#include "app/program.h"
#include "app/sque.h"
#include "app/zylo_main.h"
#include "platform/services/config_folder.h"
#include "platform/services/data_protection.h"
#include "platform/services/device_selection_dialog.h"
#include "platform/services/dialup.h"
#include "platform/services/fake_dialup_backend.h"
#include "platform/services/settings_store.h"
#include "platform/services/settings_tree.h"
#include "platform/ui/grab.h"
#include "tests/support/scratch_dir.h"
#include "tests/ui/ui_test_app.h"

namespace zylo {
namespace {

namespace fs = std::filesystem;
using platform::RegDataType;
using platform::RegValue;

constexpr const char* kConfigKey = "Software\\qVelt\\ZyloSrvr\\Config";
const std::vector<std::string> kStartMessages{"Not Configured", "Not Ready", "Idle"};

// Falls back to the current folder when ZYLO_BINARY_DIR is unset. Inside a test that is the
// scratch data folder, because SetUp has already changed into it, so the pictures then land there.
std::string ArtifactPath(const std::string& name) {
  const char* dir = std::getenv("ZYLO_BINARY_DIR");
  const std::string folder = std::string(dir ? dir : ".") + "/artifacts";
  fs::create_directories(folder);
  return folder + "/" + name;
}

// The bytes are laid out lowest first by shifting, whatever the host's own byte order: 90 is
// stored as 5A 00 00 00 and 300 as 2C 01 00 00.
RegValue DwordValue(std::uint32_t n) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return {RegDataType::REG_DWORD, bytes};
}

// Each test gets its own settings folder, working folder and dial-up layer. These are installed as
// process-wide state, so whatever SetUp replaces, TearDown must put back for the tests that
// follow. A test stores its values first and then calls Open, since the window reads its settings
// as it starts.
class ControlCenterTest : public ::testing::Test {
 protected:
  // The application object comes first, because Qt needs one before a window is built. The
  // folders, the dial-up layer and the dialog must all be in place before Open, which is why no
  // window is made here.
  void SetUp() override {
    platform::testing::App();
    platform::SetConfigFolder(config_.path());
    previous_folder_ = fs::current_path();
    // The program opens its record files by bare name, such as vIn.zdb, so the working folder
    // decides where they are created.
    fs::current_path(data_.path());
    auto fake = std::make_unique<platform::FakeDialUpBackend>();
    // The plain pointer is taken before the move below, after which the layer owns the backend and
    // `fake` is empty.
    fake_ = fake.get();
    std::vector<std::unique_ptr<platform::DialUpBackend>> backends;
    backends.push_back(std::move(fake));
    layer_ = std::make_unique<platform::DialUpLayer>(std::move(backends));
    platform::SetDialUpLayer(layer_.get());
    // Stands in for the modem dialog: it records the choices offered and picks the one whose text
    // equals dialog_answer_. With no match it returns -1, which the tests use as a cancelled
    // dialog.
    previous_dialog_ = platform::SetDeviceSelectionDialog([this](const std::vector<std::string>& choices, int) {
      dialog_choices_.push_back(choices);
      for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i] == dialog_answer_) return static_cast<int>(i);
      }
      return -1;
    });
  }
  // The window goes first, while the layer and folders it was started with are still installed.
  // The dialog function holds `this` and must be replaced before the fixture dies. The working
  // folder is left before the scratch folders, which are members, are destroyed.
  void TearDown() override {
    form_.reset();
    platform::SetDeviceSelectionDialog(previous_dialog_);
    platform::SetDialUpLayer(nullptr);
    fs::current_path(previous_folder_);
    platform::SetConfigFolder("");
  }

  // An ASSERT in a helper only leaves the helper. The test is marked as failed but runs on, so a
  // later mismatch may just follow from a value that was not stored.
  void Store(const std::string& name, const RegValue& value) {
    platform::SettingsAccessor reg;
    ASSERT_TRUE(reg.OpenKey(kConfigKey, true));
    ASSERT_TRUE(reg.WriteValue(name, value));
  }
  void StoreText(const std::string& name, const std::string& text) { Store(name, platform::RegStringValue(text)); }
  // The stored value, or a value of type REG_NONE-like empty data when missing.
  std::optional<RegValue> Stored(const std::string& name) {
    platform::SettingsAccessor reg;
    RegValue value;
    // A missing key and a missing value look the same to the caller: both give nullopt.
    if (!reg.OpenKey(kConfigKey, false) || !reg.ReadValue(name, value)) return std::nullopt;
    return value;
  }

  // Calling this again builds the new window while the old one still exists; the assignment then
  // destroys the old one. References from an earlier Open are dead from that point.
  // AfterConstruction has to be called by hand, since C++ runs nothing of that kind after a
  // constructor.
  TForm1& Open() {
    form_ = std::make_unique<TForm1>();
    form_->AfterConstruction();
    return *form_;
  }
  // Open, then the dial-up entries arrived from the layer's thread.
  TForm1& OpenAndList() {
    TForm1& f = Open();
    // The message loop has to run here, or the entries would never be delivered to the window. A
    // timeout is reported, but the window is still returned.
    EXPECT_TRUE(platform::RunMessagesUntil([&] { return !f.DialUpEntriesPending(); }, std::chrono::seconds(30)));
    return f;
  }

  test_support::ScratchDir config_{"zylo-cc-config"};
  test_support::ScratchDir data_{"zylo-cc-data"};
  fs::path previous_folder_;
  platform::testing::ScriptedDialogs dialogs_;
  // Not owned: it points into layer_ and is valid only as long as that layer lives.
  platform::FakeDialUpBackend* fake_ = nullptr;
  std::unique_ptr<platform::DialUpLayer> layer_;
  platform::DeviceSelectionDialog previous_dialog_;
  // One element for each time the dialog was opened, so its size also counts the openings.
  std::vector<std::vector<std::string>> dialog_choices_;
  std::string dialog_answer_;
  // Holds the window of the latest Open. A loop that changes the layer or the settings file
  // between rounds resets it first.
  std::unique_ptr<TForm1> form_;
};

TEST_F(ControlCenterTest, FirstStartShowsTheStartTextsAndEmptyFields) {
  TForm1& f = Open();
  EXPECT_EQ(f.Caption(), "Quor Vantis Server 1.0");
  EXPECT_EQ(f.reMessages->Lines(), kStartMessages);
  EXPECT_EQ(f.Panel10->Caption(), "Idle");
  EXPECT_EQ(f.Panel5->Caption(), "");
  EXPECT_EQ(f.Panel9->Caption(), "");
  for (platform::TControl* field : std::vector<platform::TControl*>{
           f.EntryNameComboBox, f.edUserName, f.edPassword, f.edEMailAddress, f.edSMTP, f.cbModem}) {
    EXPECT_EQ(field->Text(), "") << field->Name();
  }
  // With nothing stored, forwarding by mail is switched on. The Save test therefore clears this
  // button, so that a stored value can be told from the default.
  EXPECT_TRUE(f.rbToEmail->Checked());
  EXPECT_FALSE(f.BitBtnEndFax->Enabled());
  EXPECT_TRUE(f.BitBtnBegFax->Enabled());
  EXPECT_EQ(f.edPassword->PasswordChar(), '*');
  EXPECT_TRUE(f.cbModem->ReadOnly());
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_FALSE(f.PageControl->TabsVisible());
  EXPECT_EQ(f.Mode, 0);
  EXPECT_FALSE(f.WaitForIdle);
  EXPECT_TRUE(f.FilesToSend.empty());
  EXPECT_TRUE(f.Senders.empty());
}

TEST_F(ControlCenterTest, StoredSettingsAndPhoneBookAtStart) {
  // The rows are filled by position, and the last three members have defaults, so a row that needs
  // none of them can stop after `smtp`. `stored` holds texts only; a value of another type goes
  // through `stored_entry`.
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::uint32_t list_error;
    std::map<std::string, std::string> stored;  // text values
    std::string line1, combo, smtp;
    std::optional<RegValue> stored_entry = std::nullopt;  // rgPhoneNumber of any type
    std::vector<std::string> listed = {};  // the box's list, when not `entries`
    std::size_t dialogs = 0;
  } cases[] = {
      {"only the host stored", {}, 0, {{"rgSMTP", "mail.example.org"}}, "Configured!", "", "mail.example.org"},
      {"one entry becomes the text", {"Office"}, 0, {}, "Not Configured", "Office", ""},
      {"two entries leave it empty", {"Office", "Home"}, 0, {}, "Not Configured", "", ""},
      {"a stored entry not listed wins", {"Office"}, 0, {{"rgPhoneNumber", "Elsewhere"}}, "Not Configured",
       "Elsewhere", ""},
      {"a failing phone book: empty list, stored name", {"Office"}, 7, {{"rgPhoneNumber", "Office"}},
       "Not Configured", "Office", ""},
      // A stored name that cannot be read is reported once and counts as
      // none: the box is left as it was, so the only entry is its text.
      {"an unreadable stored name, one entry", {"Office"}, 0, {}, "Not Configured", "Office", "", DwordValue(3), {}, 1},
      {"an unreadable stored name, two entries", {"Office", "Home"}, 0, {}, "Not Configured", "", "", DwordValue(3), {},
       1},
      // Each name at most 256 characters (a character of UTF-8 is not cut).
      {"long names are cut", {std::string(300, 'n'), std::string(255, 'a') + "\xc3\xa9\xc3\xa9"}, 0, {},
       "Not Configured", "", "", std::nullopt, {std::string(256, 'n'), std::string(255, 'a') + "\xc3\xa9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Values stored by the previous row would otherwise still be read by this one.
    fs::remove(config_.File("settings.txt"));
    auto fake = std::make_unique<platform::FakeDialUpBackend>();
    for (const std::string& e : c.entries) fake->AddEntry(e, platform::FakeDialUpBackend::Connects());
    fake->SetListError(c.list_error);
    std::vector<std::unique_ptr<platform::DialUpBackend>> backends;
    backends.push_back(std::move(fake));
    // This layer lives on the stack for one round only. The window must be gone and the fixture's
    // layer installed again before the round ends, or both would refer to a destroyed object.
    platform::DialUpLayer layer(std::move(backends));
    platform::SetDialUpLayer(&layer);
    for (const auto& [name, text] : c.stored) StoreText(name, text);
    if (c.stored_entry) Store("rgPhoneNumber", *c.stored_entry);
    dialogs_.shown.clear();

    TForm1& f = OpenAndList();
    // Only the row with a stored host expects "Configured!"; a phone book entry or a stored entry
    // name does not change the line.
    EXPECT_EQ(f.reMessages->Line(0), c.line1);
    EXPECT_EQ(f.EntryNameComboBox->Text(), c.combo);
    // A listing error means an empty list, even though the fake has entries. Otherwise `listed` is
    // used when given, else `entries`. In the row with long names, 300 letters are cut to 256,
    // while 255 letters and two é keep one é: 256 characters, but 257 bytes.
    EXPECT_EQ(f.EntryNameComboBox->Items(),
              c.list_error ? std::vector<std::string>{} : !c.listed.empty() ? c.listed : c.entries);
    EXPECT_EQ(f.edSMTP->Text(), c.smtp);
    // At the start the panel repeats the box's text, whether that came from the settings or from a
    // single entry.
    EXPECT_EQ(f.Panel9->Caption(), c.combo);
    EXPECT_EQ(dialogs_.shown.size(), c.dialogs);
    form_.reset();
    platform::SetDialUpLayer(layer_.get());
  }
}

// The entries arrive after the window is up: the box's list fills in then,
// and a name the user typed meanwhile stays.
TEST_F(ControlCenterTest, ANameTypedBeforeTheEntriesArriveStays) {
  fake_->AddEntry("Office", platform::FakeDialUpBackend::Connects());
  TForm1& f = Open();
  // Set before the test runs the message loop, so the name is already in the box when the list is
  // delivered. Had the box been empty, the only entry, "Office", would have become its text.
  f.EntryNameComboBox->SetText("Typed");
  ASSERT_TRUE(platform::RunMessagesUntil([&] { return !f.DialUpEntriesPending(); }, std::chrono::seconds(30)));
  EXPECT_EQ(f.EntryNameComboBox->Items(), std::vector<std::string>{"Office"});
  EXPECT_EQ(f.EntryNameComboBox->Text(), "Typed");
  // Typing does not reach the panel. It shows the name used at the start or at the last Save, and
  // there has been neither here.
  EXPECT_EQ(f.Panel9->Caption(), "");
}

// The stored number counts seconds, while the limit is kept in milliseconds: 90 is expected to
// compare equal to 90000 ms. Zero and values of another type must leave the default in force.
TEST_F(ControlCenterTest, ForwardingTimeLimitFromTheSettingsKey) {
  struct Case {
    const char* name;
    std::optional<RegValue> stored;
    std::chrono::milliseconds expected;
  } cases[] = {
      {"none stored: the default", std::nullopt, TForm1::kDefaultForwardingTimeLimit},
      {"90 seconds", DwordValue(90), std::chrono::seconds(90)},
      {"zero is ignored", DwordValue(0), TForm1::kDefaultForwardingTimeLimit},
      {"a string is ignored", platform::RegStringValue("90"), TForm1::kDefaultForwardingTimeLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(config_.File("settings.txt"));
    if (c.stored) Store("ForwardingTimeLimit", *c.stored);
    EXPECT_EQ(Open().ForwardingTimeLimit(), c.expected);
    form_.reset();
  }
}

TEST_F(ControlCenterTest, SaveStoresEveryValueAndTheNextStartReadsThem) {
  TForm1& f = Open();
  f.EntryNameComboBox->SetText("Office");
  f.edUserName->SetText("fax");
  f.edPassword->SetText("s3cret pass");
  f.edEMailAddress->SetText("faxes@example.org");
  f.edSMTP->SetText("127.0.0.1:2525");
  f.cbModem->SetText("Fax simulator");
  // Differs from the default, so the 0 found in the store and the cleared button after the restart
  // can only come from this Save.
  f.rbToEmail->SetChecked(false);
  f.btnHostConfgSave->Click();
  // Save updates the status line and both panels in the running window, without a restart.
  EXPECT_EQ(f.reMessages->Line(0), "Configured!");
  EXPECT_EQ(f.Panel5->Caption(), "Fax simulator");
  EXPECT_EQ(f.Panel9->Caption(), "Office");
  EXPECT_TRUE(dialogs_.shown.empty());

  EXPECT_EQ(Stored("rgToEmail"), DwordValue(0));  // a 32-bit 0
  EXPECT_EQ(Stored("rgSMTP"), platform::RegStringValue("127.0.0.1:2525"));
  EXPECT_EQ(Stored("rgModem"), platform::RegStringValue("Fax simulator"));
  auto password = Stored("rgPassword");
  ASSERT_TRUE(password);
  // The type tells the two password forms apart: a protected one is binary, a clear one is a
  // string. The next test covers the string form.
  EXPECT_EQ(password->type, RegDataType::REG_BINARY);
  EXPECT_EQ(password->data.find("s3cret"), std::string::npos);  // never in clear
  std::string clear;
  EXPECT_TRUE(platform::Unprotect(password->data, clear));
  EXPECT_EQ(clear, "s3cret pass");
  // Read back as raw text, past the settings classes, so a clear password under any other name in
  // the file would be found too.
  std::ifstream file(config_.File("settings.txt"));
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("s3cret"), std::string::npos);

  // This destroys the first window, so `f` must not be used below. What `again` shows was read
  // from the store.
  TForm1& again = Open();
  EXPECT_EQ(again.EntryNameComboBox->Text(), "Office");
  EXPECT_EQ(again.edUserName->Text(), "fax");
  EXPECT_EQ(again.edPassword->Text(), "s3cret pass");
  EXPECT_EQ(again.edEMailAddress->Text(), "faxes@example.org");
  EXPECT_EQ(again.edSMTP->Text(), "127.0.0.1:2525");
  EXPECT_EQ(again.SmtpCli->HdrFrom(), "faxes@example.org");  // the fields come through the mail client
  EXPECT_EQ(again.SmtpCli->HdrTo(), "faxes@example.org");
  EXPECT_EQ(again.SmtpCli->Host(), "127.0.0.1:2525");
  EXPECT_EQ(again.cbModem->Text(), "Fax simulator");
  EXPECT_FALSE(again.rbToEmail->Checked());
  EXPECT_EQ(again.reMessages->Line(0), "Configured!");
  EXPECT_EQ(again.Panel5->Caption(), "Fax simulator");
}

TEST_F(ControlCenterTest, ClearPasswordIsReadAndProtectedAtTheNextSave) {
  StoreText("rgPassword", "plain");
  TForm1& f = Open();
  EXPECT_EQ(f.edPassword->Text(), "plain");
  // Reading alone does not convert the value; after the start it is still the string that was
  // stored.
  EXPECT_EQ(Stored("rgPassword")->type, RegDataType::REG_SZ);
  f.btnHostConfgSave->Click();
  auto stored = Stored("rgPassword");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, RegDataType::REG_BINARY);
  std::string clear;
  EXPECT_TRUE(platform::Unprotect(stored->data, clear));
  EXPECT_EQ(clear, "plain");
}

// Four values are stored and two of them cannot be read, so exactly two boxes are expected. The
// user name fails by its type. The password has the right type, but its bytes do not unprotect,
// and they must not appear in the field as text.
TEST_F(ControlCenterTest, UnreadableValuesShowTheReadErrorAndTheRestStillLoads) {
  StoreText("rgEmailAddress", "faxes@example.org");
  Store("rgUserName", DwordValue(5));                                  // a number where a text belongs
  Store("rgPassword", platform::RegBinaryValue("not a protected blob"));  // e.g. another user's
  StoreText("rgSMTP", "mail.example.org");
  TForm1& f = Open();
  ASSERT_EQ(dialogs_.shown.size(), 2u);
  for (const auto& box : dialogs_.shown) {
    EXPECT_EQ(box.type, platform::TMsgDlgType::mtError);
    EXPECT_EQ(box.text, kReadErrorText);
  }
  EXPECT_EQ(f.edUserName->Text(), "");
  EXPECT_EQ(f.edPassword->Text(), "");
  EXPECT_EQ(f.edEMailAddress->Text(), "faxes@example.org");
  EXPECT_EQ(f.edSMTP->Text(), "mail.example.org");
  // The host was read, and that alone decides this line, whatever happened to the other values.
  EXPECT_EQ(f.reMessages->Line(0), "Configured!");
}

TEST_F(ControlCenterTest, SaveIntoADamagedStoreReportsEachValueOnceInOrder) {
  // The window opens before the file is damaged, so no read error mixes with the write errors
  // under test.
  TForm1& f = Open();
  { std::ofstream(config_.File("settings.txt")) << "this is no settings file\n"; }
  // The same bytes as written above, line break included, for the comparison after Save.
  const std::string damaged = "this is no settings file\n";
  std::vector<std::string> order;
  for (TKxRegistryVariable* s : {f.rgPhoneNumber, f.rgPassword, f.rgUserName, f.rgModem, f.rgEmailAddress,
                                 f.rgSMTP, f.rgToEmail}) {
    // The handlers hold a reference to the local `order`, while the window outlives this test
    // body. They are removed again further down.
    s->OnWriteError = [&order](TKxRegistryVariable* sender) { order.push_back(sender->RegVariableName()); };
  }
  f.edPassword->SetText("pw");
  f.btnHostConfgSave->Click();
  // This is the order in which Save writes, which differs from the order of the loop above. One
  // failing value must not stop the ones after it.
  EXPECT_EQ(order, (std::vector<std::string>{"rgToEmail", "rgModem", "rgEmailAddress", "rgPhoneNumber",
                                             "rgPassword", "rgUserName", "rgSMTP"}));
  // The line follows the Save itself and not its success: it changes although no value could be
  // written.
  EXPECT_EQ(f.reMessages->Line(0), "Configured!");
  std::ifstream file(config_.File("settings.txt"));
  // A store that cannot be parsed must be left exactly as it is, not replaced by a new file that
  // holds only the seven values.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), damaged);

  // Without handlers each value gives its box once.
  for (TKxRegistryVariable* s : {f.rgPhoneNumber, f.rgPassword, f.rgUserName, f.rgModem, f.rgEmailAddress,
                                 f.rgSMTP, f.rgToEmail}) {
    s->OnWriteError = nullptr;
  }
  f.btnHostConfgSave->Click();
  // The list of boxes was not cleared after the first Save, so seven also proves that the first
  // one showed none: a handler takes the place of the box.
  ASSERT_EQ(dialogs_.shown.size(), 7u);
  for (const auto& box : dialogs_.shown) EXPECT_EQ(box.text, kWriteErrorText);
}

TEST_F(ControlCenterTest, ModemSelection) {
  // A line and a direct port on a machine of the test's own.
  test_support::ScratchDir machine("zylo-cc-machine");
  fs::create_directories(machine.File("dev"));
  fs::create_directories(machine.File("sys/ttyS0"));
  std::ofstream(machine.File("dev/ttyS0"));
  std::ofstream(machine.File("sys/ttyS0/type")) << "4\n";
  std::ofstream(machine.File("modems.conf")) << "Fax simulator = /dev/null\n";
  TForm1& f = Open();
  // Points the device scan at the scratch folder. The choices then do not depend on the ports of
  // the machine that runs the test.
  f.FxTapiDevice1->SetScanRoots({machine.File("dev"), machine.File("sys"), machine.File("modems.conf")});

  dialog_answer_ = "Fax simulator";
  f.cbModemSelect(f.cbModem);
  ASSERT_EQ(dialog_choices_.size(), 1u);
  // The names from modems.conf come first, then the device found, then the direct ports. ttyS0
  // thus appears twice, as a device path and as COM 1, since the COM numbers start at 1.
  EXPECT_EQ(dialog_choices_[0], (std::vector<std::string>{"Fax simulator", machine.File("dev/ttyS0"), "Direct to COM 1"}));
  EXPECT_EQ(f.cbModem->Text(), "Fax simulator");
  EXPECT_EQ(f.FxComPort1->TapiMode(), platform::tmAuto);

  dialog_answer_ = "Direct to COM 1";  // a direct port leaves the field as it was
  f.cbModemSelect(f.cbModem);
  EXPECT_EQ(f.cbModem->Text(), "Fax simulator");
  // A direct port bypasses TAPI, while the named line above set tmAuto. The choice shows in the
  // port's mode and number and not in the field.
  EXPECT_EQ(f.FxComPort1->TapiMode(), platform::tmOff);
  EXPECT_EQ(f.FxComPort1->ComNumber(), 1);

  // The answer matches no choice, so the scripted dialog returns -1 and the field has to keep its
  // text.
  dialog_answer_ = "";  // cancelled
  f.cbModemSelect(f.cbModem);
  EXPECT_EQ(f.cbModem->Text(), "Fax simulator");
  EXPECT_EQ(f.Panel5->Caption(), "");  // only start and Save change it

  // A click on the field while the focus is elsewhere opens the dialog once.
  dialog_choices_.clear();
  // The modem field is on the configuration page, so that page must be in front before the field
  // can be clicked.
  f.BitBtnConfigure->Click();
  f.Show();
  f.Widget()->activateWindow();
  // With the focus on another field, the click brings both a focus change and a mouse press, and
  // the two together may open the dialog only once.
  f.edSMTP->SetFocus();
  dialog_answer_ = machine.File("dev/ttyS0");
  QTest::mouseClick(f.cbModem->Widget(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(dialog_choices_.size(), 1u);
  EXPECT_EQ(f.cbModem->Text(), machine.File("dev/ttyS0"));
  f.Hide();
}

TEST_F(ControlCenterTest, NavigationPicturesOfTheThreePages) {
  TForm1& f = Open();
  struct Page {
    platform::TBitBtn* button;
    platform::TTabSheet* sheet;
    const char* file;
  } pages[] = {{f.BitBtnConfigure, f.TabConfigure, "control_center_configure.png"},
               {f.BitBtnTransLog, f.TabLog, "control_center_logs.png"},
               {f.BitBtnMainScreen, f.TabMain, "control_center_main.png"}};
  for (const Page& page : pages) {
    // The tabs themselves are hidden, so these buttons are the way between the pages. The main
    // page comes last, which leaves the window on it.
    page.button->Click();
    EXPECT_EQ(f.PageControl->ActivePage(), page.sheet);
    EXPECT_TRUE(platform::GrabToPng(f, ArtifactPath(page.file)));
  }
  f.Hide();
}

// Last: the program's windows join the shared application for good.
TEST_F(ControlCenterTest, TheSixWindowsInOrderAndTheButtonsThatShowThem) {
  platform::TApplication& app = platform::testing::App();
  // Other code may have registered forms with the shared application already, so the new ones are
  // found by their offset and not by an absolute count.
  const size_t before = app.Forms().size();
  CreateProgramWindows(app);
  ASSERT_EQ(app.Forms().size(), before + 6);
  const std::vector<platform::TForm*> made(app.Forms().begin() + static_cast<long>(before), app.Forms().end());
  // The order matters beyond this test: code that takes the windows down does so in reverse, from
  // ViewForm back to Form1.
  EXPECT_EQ(made, (std::vector<platform::TForm*>{Form1, vIncoming, VOutCalls, FrmSQue, frmHelp, ViewForm}));
  std::vector<std::string> classes;
  for (platform::TForm* w : made) classes.emplace_back(w->ClassName());
  EXPECT_EQ(classes, (std::vector<std::string>{"TForm1", "TvIncoming", "TVOutCalls", "TFrmSQue", "TfrmHelp",
                                               "TViewForm"}));
  for (platform::TForm* w : made) EXPECT_FALSE(w->Showing()) << w->Name();
  // Creating the windows is enough to create the record files. The bare names resolve against the
  // data folder set in SetUp.
  for (const char* file : {"vIn.zdb", "vOut.zdb", "sque.zdb"}) EXPECT_TRUE(fs::exists(file)) << file;

  const struct {
    platform::TButton* button;
    platform::TForm* window;
  } buttons[] = {{Form1->btnSendQue, FrmSQue}, {Form1->Button1, vIncoming}, {Form1->Button2, VOutCalls},
                 {Form1->BitBtn2, frmHelp}};
  for (const auto& b : buttons) {
    b.button->Click();  // returns at once: none of them is modal
    EXPECT_TRUE(b.window->Showing()) << b.window->Name();
    // Hidden again before the next button, so only one of these windows is up at a time.
    b.window->Hide();
  }
}

}  // namespace
}  // namespace zylo

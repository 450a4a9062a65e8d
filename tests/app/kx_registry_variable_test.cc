// The registry settings component: its defaults, the type table (stored
// forms written and accepted when reading), the variant's conversions, the
// key path and root rules, the error events and boxes, and the close chain
// of its owner window.
#include "app/kx_registry_variable.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QTest>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/services/config_folder.h"
#include "platform/services/settings_store.h"
#include "tests/support/scratch_dir.h"
#include "tests/ui/ui_test_app.h"

namespace zylo {
namespace {

using platform::RegDataType;
using platform::RegRoot;
using platform::RegValue;
using platform::SettingsAccessor;
using platform::TCloseAction;
using platform::testing::ScriptedDialogs;

// Mirrors what Config() yields: the default sub key "Software", then the company, application and
// store names. Store() and Stored() use it to reach the same key without the component, so it must
// change together with Config().
constexpr const char* kConfigPath = "Software\\qVelt\\ZyloSrvr\\Config";

// Reads in binary mode so that a comparison covers the exact bytes, line ends included. A file
// that can't be opened gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The low byte comes first whatever the host's byte order, because the bytes are taken by
// shifting: 15000 is 0x3A98 and gives 98 3A followed by six zero bytes. A negative argument wraps
// modulo 2^64, which gives its two's complement pattern.
std::string Bytes8(std::uint64_t bits) {
  std::string s(8, '\0');
  for (size_t i = 0; i < 8; ++i) s[i] = static_cast<char>(bits >> (8 * i));
  return s;
}

// Gives each test its own scratch folder for the settings, so a test starts without stored values
// and what it writes stays out of the next one.
class RegistryVariableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::App();
    platform::SetConfigFolder(scratch.File("zylosrvr"));
  }
  // Runs before the fixture's members are destroyed, so the setting stops naming the scratch
  // folder while `scratch` still exists.
  void TearDown() override { platform::SetConfigFolder(""); }

  // An instance at HKEY_CURRENT_USER\Software\qVelt\ZyloSrvr\Config, value
  // `name`, counting its error events.
  std::unique_ptr<TKxRegistryVariable> Config(const std::string& name, TVarRegistryTypes type) {
    // Made without an owner window, so the returned pointer is the sole owner. The root and the
    // sub key keep their defaults, which kConfigPath and Stored() rely on.
    auto v = std::make_unique<TKxRegistryVariable>(nullptr);
    v->SetRegCompanyName("qVelt");
    v->SetRegApplicationName("ZyloSrvr");
    v->SetRegStoreName("Config");
    v->SetRegVariableName(name);
    v->SetRegVariableType(type);
    // Both handlers capture the fixture, so the instance must not outlive the test. While they are
    // set, an error is counted instead of shown in a box; tests that want the box set them to
    // nullptr.
    v->OnReadError = [this](TKxRegistryVariable*) { ++read_errors; };
    v->OnWriteError = [this](TKxRegistryVariable*) { ++write_errors; };
    return v;
  }
  // The stored value at `path` below `root`; type 0 when missing.
  RegValue Stored(const std::string& path, const std::string& name, RegRoot root = RegRoot::HKEY_CURRENT_USER) {
    SettingsAccessor reg;
    reg.SetRootKey(root);
    // Preset because the result of ReadValue is ignored: a missing key and a missing value both
    // end in this type 0, which equals none of the expected values.
    RegValue v{static_cast<RegDataType>(0), ""};
    if (reg.OpenKey(path, false)) reg.ReadValue(name, v);
    return v;
  }
  // Plants a value without going through the component. It sets no root and so depends on the
  // accessor starting at the root that Config() instances read. A failed ASSERT leaves this helper
  // only; the calling test runs on.
  void Store(const std::string& name, const RegValue& value) {
    SettingsAccessor reg;
    ASSERT_TRUE(reg.OpenKey(kConfigPath, true));
    ASSERT_TRUE(reg.WriteValue(name, value));
  }

  test_support::ScratchDir scratch{"regvar"};
  // Shared by all instances that Config() makes within one test, so the counts add up across them.
  int read_errors = 0;
  int write_errors = 0;
};

// The store file is missing at the start of the test, so its absence at the end shows that neither
// construction nor the setters wrote anything, even with a complete path and another root.
TEST_F(RegistryVariableTest, DefaultsAndSettersOpenNoKey) {
  TKxRegistryVariable v(nullptr);
  EXPECT_EQ(v.RegBaseKey(), TVarRegistryKeys::rk_HKEY_CURRENT_USER);
  EXPECT_EQ(v.RegSubKey(), "Software");
  EXPECT_EQ(v.RegCompanyName(), "");
  EXPECT_EQ(v.RegApplicationName(), "");
  EXPECT_EQ(v.RegStoreName(), "");
  EXPECT_EQ(v.RegVariableName(), "");
  EXPECT_EQ(v.RegVariableType(), TVarRegistryTypes::regString);
  v.SetRegBaseKey(TVarRegistryKeys::rk_HKEY_LOCAL_MACHINE);
  v.SetRegCompanyName("qVelt");
  v.SetRegApplicationName("ZyloSrvr");
  v.SetRegStoreName("Config");
  v.SetRegVariableName("rgSMTP");
  v.SetRegVariableType(TVarRegistryTypes::regInteger);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(SettingsAccessor::StorePath())));
}

// Each type written from its own kind: the stored form, then read back.
TEST_F(RegistryVariableTest, TypeTableStoredForms) {
  struct Case {
    TVarRegistryTypes type;
    Variant written;
    RegValue stored;
  };
  // Strings with zero bytes are built with an explicit length, since a plain literal would end at
  // the first zero. Stored text includes its terminator, so "Zylo" takes 5 bytes and empty text
  // takes 1. Integers are stored low byte first, so -2 is fe ff ff ff. The dates are the bits of
  // the double 45291.75.
  const Case cases[] = {
      {TVarRegistryTypes::regBool, true, {RegDataType::REG_DWORD, std::string("\x01\0\0\0", 4)}},
      {TVarRegistryTypes::regBool, false, {RegDataType::REG_DWORD, std::string(4, '\0')}},
      {TVarRegistryTypes::regCurrency, Currency{-1234567}, {RegDataType::REG_BINARY, Bytes8(-1234567)}},
      // The date types keep date and time whole, whichever of the three.
      {TVarRegistryTypes::regDate, DateTime{45291.75}, {RegDataType::REG_BINARY, Bytes8(0x40E61D7800000000)}},
      {TVarRegistryTypes::regDateTime, DateTime{45291.75}, {RegDataType::REG_BINARY, Bytes8(0x40E61D7800000000)}},
      {TVarRegistryTypes::regTime, DateTime{45291.75}, {RegDataType::REG_BINARY, Bytes8(0x40E61D7800000000)}},
      {TVarRegistryTypes::regFloat, 2.5, {RegDataType::REG_BINARY, Bytes8(0x4004000000000000)}},
      {TVarRegistryTypes::regInteger, std::int32_t{-2}, {RegDataType::REG_DWORD, "\xfe\xff\xff\xff"}},
      {TVarRegistryTypes::regString, std::string("Zylo"), {RegDataType::REG_SZ, std::string("Zylo\0", 5)}},
      {TVarRegistryTypes::regString, std::string(), {RegDataType::REG_SZ, std::string(1, '\0')}},
  };
  // Every case writes to the same value name, so a write also has to replace the type and size
  // left by the case before, as when binary data follows a DWORD.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    auto v = Config("value", c.type);
    v->WriteValue(c.written);
    // Compared through the accessor before the component reads it back; a mistake made alike in
    // writing and reading would pass the round trip alone.
    EXPECT_EQ(Stored(kConfigPath, "value"), c.stored);
    // Differs from every written value, so a ReadValue that leaves the variant untouched fails the
    // comparison below.
    Variant read = std::string("sentinel");
    v->ReadValue(read);
    EXPECT_EQ(read, c.written);
  }
  EXPECT_EQ(read_errors + write_errors, 0);
}

// Stored values as another program might have left them: what each type
// accepts, and that a refused one is a read error leaving the variant alone.
TEST_F(RegistryVariableTest, TypeTableAcceptedWhenReading) {
  struct Case {
    const char* what;
    TVarRegistryTypes type;
    RegValue stored;
    std::optional<Variant> read;  // nullopt: a read error
  };
  // There is no conversion between stored types: text "12" is refused as an integer and a DWORD is
  // refused as text. Binary numbers need exactly 8 bytes, so 9 are refused. A DWORD is read as
  // signed, which turns 0x80000000 into the lowest 32-bit integer.
  const Case cases[] = {
      {"DWORD 7 is true", TVarRegistryTypes::regBool, platform::RegDwordValue(7), Variant(true)},
      {"bool from text", TVarRegistryTypes::regBool, platform::RegStringValue("1"), std::nullopt},
      {"integer from DWORD", TVarRegistryTypes::regInteger, platform::RegDwordValue(0x80000000u),
       Variant(std::int32_t{-2147483647 - 1})},
      {"integer from text", TVarRegistryTypes::regInteger, platform::RegStringValue("12"), std::nullopt},
      {"expandable text unexpanded", TVarRegistryTypes::regString,
       platform::RegStringValue("%HOME%\\faxes", RegDataType::REG_EXPAND_SZ), Variant(std::string("%HOME%\\faxes"))},
      {"text of size 0", TVarRegistryTypes::regString, {RegDataType::REG_SZ, ""}, Variant(std::string())},
      {"text from DWORD", TVarRegistryTypes::regString, platform::RegDwordValue(1), std::nullopt},
      {"text from binary", TVarRegistryTypes::regString, platform::RegBinaryValue("ab"), std::nullopt},
      {"float from 4 bytes", TVarRegistryTypes::regFloat, platform::RegBinaryValue("\0\0\x80\x3f"), std::nullopt},
      {"float from 9 bytes", TVarRegistryTypes::regFloat, platform::RegBinaryValue(Bytes8(0) + "x"), std::nullopt},
      {"float from DWORD", TVarRegistryTypes::regFloat, platform::RegDwordValue(1), std::nullopt},
      {"currency from 8 bytes", TVarRegistryTypes::regCurrency, platform::RegBinaryValue(Bytes8(15000)),
       Variant(Currency{15000})},
      {"date from 8 bytes", TVarRegistryTypes::regTime, platform::RegBinaryValue(Bytes8(0x40E61D7800000000)),
       Variant(DateTime{45291.75})},
      {"date from 4 bytes", TVarRegistryTypes::regDate, platform::RegBinaryValue("abcd"), std::nullopt},
      {"type outside 0-7", static_cast<TVarRegistryTypes>(8), platform::RegStringValue("x"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store("value", c.stored);
    auto v = Config("value", c.type);
    // The counter keeps growing over the loop, so each case is judged by the difference.
    const int errors_before = read_errors;
    Variant read = std::string("sentinel");
    v->ReadValue(read);
    // One comparison for both outcomes: an accepted value must replace the sentinel, a refused one
    // must leave it in place.
    EXPECT_EQ(read, c.read.value_or(std::string("sentinel")));
    EXPECT_EQ(read_errors - errors_before, c.read ? 0 : 1);
  }
}

TEST(VariantTest, ConversionsOfTheWrittenValue) {
  // Blanks around a number are allowed, a second sign is not, and 2147483648 is one more than a
  // 32-bit integer can hold.
  EXPECT_EQ(VariantToInt32(std::string(" 12 ")), 12);
  EXPECT_EQ(VariantToInt32(std::string("abc")), std::nullopt);
  EXPECT_EQ(VariantToInt32(std::string("+-1")), std::nullopt);
  EXPECT_EQ(VariantToInt32(std::string("2147483648")), std::nullopt);
  EXPECT_EQ(VariantToInt32(2.5), 2);  // halves to even
  EXPECT_EQ(VariantToInt32(3.5), 4);
  // Currency counts ten-thousandths, so -25000 is -2.5 and goes to the even -2, while 35000 is 3.5
  // and goes to 4.
  EXPECT_EQ(VariantToInt32(Currency{-25000}), -2);
  EXPECT_EQ(VariantToInt32(Currency{35000}), 4);
  // As a number, true is -1, although a regBool value is stored as DWORD 1.
  EXPECT_EQ(VariantToInt32(true), -1);
  EXPECT_EQ(VariantToBool(std::string("FALSE")), false);
  // Text that is a number counts as true when it isn't zero. It must not be rounded to an integer
  // first, since 0.5 would become 0 and so false.
  EXPECT_EQ(VariantToBool(std::string("0.5")), true);
  EXPECT_EQ(VariantToBool(std::string("yes")), std::nullopt);
  EXPECT_EQ(VariantToDouble(std::string("1e3")), 1000.0);
  EXPECT_EQ(VariantToDouble(std::string("nan")), std::nullopt);
  // 1.23456 times 10000 is 12345.6, rounded to 12346. The next value is far beyond what 64 bits
  // hold and gives no result instead of a wrapped one.
  EXPECT_EQ(VariantToCurrency(1.23456), Currency{12346});
  EXPECT_EQ(VariantToCurrency(1e300), std::nullopt);
  EXPECT_EQ(VariantToText(false), "False");
  // The smallest step of a currency still shows all four decimals, while trailing zeros are
  // dropped: 125000 becomes 12.5, not 12.5000.
  EXPECT_EQ(VariantToText(Currency{-1}), "-0.0001");
  EXPECT_EQ(VariantToText(Currency{125000}), "12.5");
  EXPECT_EQ(VariantToText(0.1), "0.1");
  EXPECT_EQ(VariantToText(std::int32_t{-7}), "-7");
  // Days count from 12/30/1899 and the fraction is the time of day, so .75 is 18:00.
  EXPECT_EQ(VariantToText(DateTime{45291.75}), "12/31/2023 18:00:00");
  // The sign belongs to the day alone: -1 is the day before 12/30/1899, and .25 is still counted
  // forward from midnight, giving 06:00. Treating the number as a plain offset would give 18:00 on
  // 12/28.
  EXPECT_EQ(VariantToText(DateTime{-1.25}), "12/29/1899 06:00:00");
  // Ten million days are more than 27000 years, past the last year with four digits.
  EXPECT_EQ(VariantToText(DateTime{1e7}), std::nullopt);
}

// Covers two ways of being missing: first the key itself doesn't exist, later the key is there but
// the value isn't. ValueExists reports neither as an error.
TEST_F(RegistryVariableTest, MissingValueGivesTheEventOrTheBoxAndLeavesTheVariant) {
  auto v = Config("rgSMTP", TVarRegistryTypes::regString);
  ScriptedDialogs dialogs;
  EXPECT_FALSE(v->ValueExists());
  Variant read = std::int32_t{42};
  v->ReadValue(read);
  EXPECT_EQ(read, Variant(std::int32_t{42}));
  EXPECT_EQ(read_errors, 1);
  EXPECT_TRUE(dialogs.shown.empty());

  // The key exists, the value does not; with no event the box is shown.
  Store("other", platform::RegStringValue("x"));
  // Without a handler the same failure goes to a message box, which `dialogs` records in `shown`.
  v->OnReadError = nullptr;
  EXPECT_FALSE(v->ValueExists());
  EXPECT_TRUE(dialogs.shown.empty());
  v->ReadValue(read);
  EXPECT_EQ(read, Variant(std::int32_t{42}));
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Some Error Occurred Retrieving the Data\nfrom the registry.Values are not restored");
  EXPECT_EQ(dialogs.shown[0].type, platform::TMsgDlgType::mtError);
  EXPECT_EQ(dialogs.shown[0].buttons, platform::TMsgDlgButtons::mbOK);

  // The event gets the instance as its sender.
  TKxRegistryVariable* sender = nullptr;
  // With a handler set again the box stays away, so the count of shown dialogs remains 1.
  v->OnReadError = [&](TKxRegistryVariable* s) { sender = s; };
  v->ReadValue(read);
  EXPECT_EQ(sender, v.get());
  EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST_F(RegistryVariableTest, WriteErrorsWriteNothing) {
  ScriptedDialogs dialogs;
  auto v = Config("rgInt", TVarRegistryTypes::regInteger);
  // "abc" has no integer form, so the write fails in the conversion and no value is created.
  v->WriteValue(std::string("abc"));
  EXPECT_EQ(write_errors, 1);
  EXPECT_FALSE(v->ValueExists());

  // An unknown type is a write error even though the value 1 would convert without trouble.
  v->SetRegVariableType(static_cast<TVarRegistryTypes>(200));
  v->WriteValue(std::int32_t{1});
  EXPECT_EQ(write_errors, 2);
  EXPECT_FALSE(v->ValueExists());

  // A damaged store: the box, and the file as it was.
  const std::string damaged = "zylo-settings 1\nnonsense\n";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the component opens it.
  std::ofstream(SettingsAccessor::StorePath(), std::ios::binary) << damaged;
  v->SetRegVariableType(TVarRegistryTypes::regInteger);
  v->OnWriteError = nullptr;
  v->WriteValue(std::int32_t{1});
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Some Error Occurred Saving the Data\nto the registry.Variable is not Saved");
  EXPECT_EQ(dialogs.shown[0].type, platform::TMsgDlgType::mtError);
  EXPECT_EQ(dialogs.shown[0].buttons, platform::TMsgDlgButtons::mbOK);
  // A store that can't be parsed is neither repaired nor replaced by the failed write; its bytes
  // stay as they were.
  EXPECT_EQ(Slurp(SettingsAccessor::StorePath()), damaged);
  // Reading it is a read error, asking whether the value exists is silent.
  EXPECT_FALSE(v->ValueExists());
  EXPECT_EQ(dialogs.shown.size(), 1u);
  // Starts as a bool, although the type is regInteger, to show below that the failed read changed
  // neither kind nor value.
  Variant read = false;
  v->OnReadError = nullptr;
  v->ReadValue(read);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[1].text, "Some Error Occurred Retrieving the Data\nfrom the registry.Values are not restored");
  EXPECT_EQ(read, Variant(false));
}

TEST_F(RegistryVariableTest, KeyPathRulesAndRoots) {
  // Into an empty store: all four levels are made with the value.
  auto v = Config("rgToEmail", TVarRegistryTypes::regBool);
  v->WriteValue(true);
  SettingsAccessor reg;
  // The same accessor is used for all four names, so each call opens the next level below the key
  // opened before. The order of the list matters.
  for (const char* level : {"Software", "qVelt", "ZyloSrvr", "Config"}) EXPECT_TRUE(reg.OpenKey(level, false)) << level;
  EXPECT_EQ(Stored(kConfigPath, "rgToEmail"), platform::RegDwordValue(1));

  // Backslashes in one level open several; empty levels stay.
  auto joined = Config("rgToEmail", TVarRegistryTypes::regBool);
  // The company now spans two levels and the application is empty, yet the path must still lead to
  // the key where `v` stored rgToEmail.
  joined->SetRegCompanyName("qVelt\\ZyloSrvr");
  joined->SetRegApplicationName("");
  EXPECT_TRUE(joined->ValueExists());

  // With RegStoreName empty the value lives in the application's key.
  auto app_level = Config("rgApp", TVarRegistryTypes::regString);
  app_level->SetRegStoreName("");
  app_level->WriteValue(std::string("x"));
  EXPECT_EQ(Stored("Software\\qVelt\\ZyloSrvr", "rgApp"), platform::RegStringValue("x"));
  Variant read;
  app_level->ReadValue(read);
  EXPECT_EQ(read, Variant(std::string("x")));

  struct Root {
    std::uint8_t key;
    RegRoot root;
  };
  // Numbers outside the four known roots, here 4 and 255, fall back to HKEY_CURRENT_USER.
  const Root roots[] = {
      {0, RegRoot::HKEY_CLASSES_ROOT},  {1, RegRoot::HKEY_CURRENT_USER}, {2, RegRoot::HKEY_LOCAL_MACHINE},
      {3, RegRoot::HKEY_CURRENT_CONFIG}, {4, RegRoot::HKEY_CURRENT_USER}, {255, RegRoot::HKEY_CURRENT_USER},
  };
  for (const Root& r : roots) {
    SCOPED_TRACE(r.key);
    // The number is part of the value name because 1, 4 and 255 share a root; with one name, a
    // case could find the value of an earlier one.
    auto at = Config("root" + std::to_string(r.key), TVarRegistryTypes::regInteger);
    at->SetRegBaseKey(static_cast<TVarRegistryKeys>(r.key));
    at->WriteValue(std::int32_t{r.key});
    EXPECT_EQ(Stored(kConfigPath, "root" + std::to_string(r.key), r.root), platform::RegDwordValue(r.key));
  }
  EXPECT_EQ(read_errors + write_errors, 0);
}

// The protected password's way in: the stored form as it is.
TEST_F(RegistryVariableTest, RawValuesAtThePath) {
  ScriptedDialogs dialogs;
  auto v = Config("rgPassword", TVarRegistryTypes::regString);
  RegValue raw = platform::RegStringValue("untouched");
  // The raw calls report failures both by their result and through the error events, and a failed
  // read leaves the caller's value as it was.
  EXPECT_FALSE(v->ReadRegValue(raw));
  EXPECT_EQ(read_errors, 1);
  EXPECT_EQ(raw, platform::RegStringValue("untouched"));
  // The declared type regString isn't applied here: binary data is stored and comes back as
  // binary.
  EXPECT_TRUE(v->WriteRegValue(platform::RegBinaryValue("\x5a\x00\x01")));
  ASSERT_TRUE(v->ReadRegValue(raw));
  EXPECT_EQ(raw, platform::RegBinaryValue("\x5a\x00\x01"));
  // A DWORD must have 4 bytes, so this one of a single byte is refused as a write error.
  EXPECT_FALSE(v->WriteRegValue(RegValue{RegDataType::REG_DWORD, "x"}));
  EXPECT_EQ(write_errors, 1);
  EXPECT_TRUE(dialogs.shown.empty());
}

// Adds a window that owns several instances, to test what they store when it closes. `form` must
// be null once the window has gone, because TearDown deletes it.
class CloseChainTest : public RegistryVariableTest {
 protected:
  // A window with its own close handler, which sets `answer` (when given)
  // and records the action it was offered, and then three instances.
  void MakeWindow(std::optional<TCloseAction> answer) {
    form = new platform::TForm("TForm1");
    // Set before the instances are created, so that they find a handler already in place and have
    // to keep calling it.
    form->OnClose = [this, answer](platform::TControl*, TCloseAction& action) {
      offered.push_back(action);
      // Without an answer the action stays as the chain offered it.
      if (answer) action = *answer;
    };
    for (const char* name : {"first", "second", "third"}) {
      // Owned by the window and left to it; the pointers in `instances` are for access only and
      // dangle once the window is gone.
      auto* v = new TKxRegistryVariable(form);
      // Each instance gets names of its own, so the stored text tells which one wrote last.
      v->SetRegCompanyName(std::string(name) + "Co");
      v->SetRegApplicationName(std::string(name) + "App");
      v->SetRegStoreName(std::string(name) + "Store");
      instances.push_back(v);
    }
  }
  void TearDown() override {
    // Done before the base class changes the config folder, so the window and its instances go
    // while the scratch store is still set.
    delete form;
    RegistryVariableTest::TearDown();
  }
  // Reads from the component's own key, which is the same for all instances with the default sub
  // key, whatever company, application and store names they carry.
  RegValue Default(const char* name) { return Stored("Software\\Kexmoor Labs\\KxRegistryVariable", name); }

  platform::TForm* form = nullptr;
  std::vector<TKxRegistryVariable*> instances;
  std::vector<TCloseAction> offered;
};

TEST_F(CloseChainTest, AllowedCloseLeavesTheNamesOfTheLastCreated) {
  struct Case {
    std::optional<TCloseAction> answer;
    bool written;
  };
  const Case cases[] = {
      {TCloseAction::caHide, true},
      {std::nullopt, true},  // the chain's caFree: the window goes
      {TCloseAction::caNone, false},
      {TCloseAction::caMinimize, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? static_cast<int>(*c.answer) : -1);
    // Each case must start without a store file, since its absence is the proof that a refused
    // close wrote nothing.
    QFile::remove(QString::fromStdString(SettingsAccessor::StorePath()));
    offered.clear();
    // These point to instances of the previous case's window, which are gone by now.
    instances.clear();
    MakeWindow(c.answer);
    form->Show();
    // Becomes null when the widget is destroyed, so the test can watch the release without
    // touching a dead window.
    QPointer<QWidget> window(form->Widget());
    form->Close();
    // The window's own handler ran once, offered caFree by the chain.
    EXPECT_EQ(offered, std::vector<TCloseAction>{TCloseAction::caFree});
    if (c.written) {
      // All three instances write to the same place, so only the names of the last one remain.
      EXPECT_EQ(Default("RegCompanyNameString"), platform::RegStringValue("thirdCo"));
      EXPECT_EQ(Default("RegAppNameString"), platform::RegStringValue("thirdApp"));
      EXPECT_EQ(Default("RegStoreNameString"), platform::RegStringValue("thirdStore"));
    } else {
      EXPECT_FALSE(QFile::exists(QString::fromStdString(SettingsAccessor::StorePath())));
    }
    if (!c.answer) {
      // The release doesn't have to be complete when Close() returns; this keeps processing events
      // until the widget is gone.
      QTRY_VERIFY(window.isNull());  // released by the caFree
    } else {
      delete form;
    }
    // Either way the window no longer exists, and TearDown would otherwise delete it a second
    // time.
    form = nullptr;
  }
}

TEST_F(CloseChainTest, InstancesWriteInOrderOfCreationAndFailuresAreSilent) {
  ScriptedDialogs dialogs;
  // Hiding keeps the window alive, so one form can be closed three times in this test.
  MakeWindow(TCloseAction::caHide);
  // The first instance uses another first level; each writes its names, the
  // first created first, so the second key has the third's names.
  instances[0]->SetRegSubKey("Other");
  int errors = 0;
  for (TKxRegistryVariable* v : instances) v->OnWriteError = [&](TKxRegistryVariable*) { ++errors; };
  form->Close();
  // The other two instances write below "Software", so the first one's names survive here.
  EXPECT_EQ(Stored("Other\\Kexmoor Labs\\KxRegistryVariable", "RegCompanyNameString"),
            platform::RegStringValue("firstCo"));
  EXPECT_EQ(Default("RegCompanyNameString"), platform::RegStringValue("thirdCo"));

  // An instance freed before its window leaves the chain intact.
  delete instances[2];
  instances.pop_back();
  // A new name is needed to tell this write from the earlier ones; the second instance is now the
  // last in the chain and its names must win.
  instances[1]->SetRegCompanyName("secondCo2");
  form->Close();
  // The window's own handler still ran once for each of the two closes, so removing an instance
  // didn't cut it off or call it twice.
  EXPECT_EQ(offered.size(), 2u);
  EXPECT_EQ(Default("RegCompanyNameString"), platform::RegStringValue("secondCo2"));

  // Into a damaged store: nothing reported, the file as it was.
  const std::string damaged = "zylo-settings 1\nbroken\n";
  std::ofstream(SettingsAccessor::StorePath(), std::ios::binary) << damaged;
  form->Close();
  EXPECT_EQ(Slurp(SettingsAccessor::StorePath()), damaged);
  EXPECT_TRUE(dialogs.shown.empty());
  // Unlike WriteValue, the writes made on closing report a failure neither through OnWriteError
  // nor in a box.
  EXPECT_EQ(errors, 0);
}

}  // namespace
}  // namespace zylo

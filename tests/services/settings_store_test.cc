// The settings store: its text format (a seeded file read back, damaged
// files refused with their line), keys opened level by level with and
// without creating, names without regard to case, the file's modes, a
// damaged store reported and left alone, and a second process reading and
// writing the same store, also at the same time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/services/config_folder.h"
#include "platform/services/settings_store.h"
#include "platform/services/settings_text.h"
#include "tests/support/scratch_dir.h"

namespace platform {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { SetConfigFolder(folder()); }
  void TearDown() override { SetConfigFolder(""); }
  // Inside the scratch folder, so the store makes it itself.
  std::string folder() const { return scratch.File("zylosrvr"); }
  void Seed(const std::string& text) {
    EnsureConfigFolder();
    Spit(SettingsAccessor::StorePath(), text);
  }
  test_support::ScratchDir scratch{"settings"};
};

// Every kind of value, the escapes and the sizes, from a hand-written file;
// written back, the file takes its canonical form.
TEST_F(SettingsStoreTest, SeededFileReadsBackEveryKindAndIsWrittenCanonically) {
  Seed(
      "zylo-settings 1\r\n"
      "# a comment, \"unbalanced\n"
      "\n"
      "key HKEY_CURRENT_USER \"Software\" \"qVelt\"\n"
      "  value \"Text\" string \"a \\\"b\\\" \\\\ \\xe9\"\n"
      "value \"Path\"\texpand \"%HOME%\\\\bin\"\n"
      "value \"Flag\" dword 0000000A\n"
      "value \"Blob\" binary 00 ff 10\n"
      "value \"NoData\" string\n"
      "value \"NoBytes\" binary\n"
      "value \"\" string \"unnamed\"\n"
      "key HKEY_LOCAL_MACHINE\n"
      "value \"AtRoot\" dword ffffffff\n"
      "key HKEY_CURRENT_USER \"SOFTWARE\" \"Empty\"\n");
  SettingsAccessor reg;
  ASSERT_TRUE(reg.OpenKey("software\\QVELT", false)) << reg.LastErrorText();
  EXPECT_EQ(reg.CurrentPath(), "Software\\qVelt");  // as first written
  struct Case {
    const char* name;
    RegValue expected;
  };
  const Case cases[] = {
      {"text", {RegDataType::REG_SZ, std::string("a \"b\" \\ \xe9\0", 10)}},
      {"PATH", {RegDataType::REG_EXPAND_SZ, std::string("%HOME%\\bin\0", 11)}},
      {"Flag", RegDwordValue(10)},
      {"Blob", {RegDataType::REG_BINARY, std::string("\x00\xff\x10", 3)}},
      {"NoData", {RegDataType::REG_SZ, ""}},
      {"NoBytes", {RegDataType::REG_BINARY, ""}},
      {"", RegStringValue("unnamed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegValue v;
    ASSERT_TRUE(reg.ReadValue(c.name, v));
    EXPECT_EQ(v, c.expected);
  }
  reg.SetRootKey(RegRoot::HKEY_LOCAL_MACHINE);
  RegValue at_root;
  ASSERT_TRUE(reg.ReadValue("atroot", at_root));
  EXPECT_EQ(RegValueDword(at_root), 0xFFFFFFFFu);
  EXPECT_FALSE(reg.OpenKey("\\Software", false));  // each root its own tree
  EXPECT_EQ(reg.LastError(), SettingsError::kNotFound);

  // Rewritten by a write: one key line per key that holds values or is a
  // leaf, levels quoted, in the order of making.
  reg.SetRootKey(RegRoot::HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("Software\\Empty", false));
  ASSERT_TRUE(reg.WriteValue("New", RegBinaryValue("\x01")));
  EXPECT_EQ(Slurp(SettingsAccessor::StorePath()),
            "zylo-settings 1\n"
            "\n"
            "key HKEY_CURRENT_USER \"Software\" \"qVelt\"\n"
            "value \"Text\" string \"a \\\"b\\\" \\\\ \\xe9\"\n"
            "value \"Path\" expand \"%HOME%\\\\bin\"\n"
            "value \"Flag\" dword 0000000a\n"
            "value \"Blob\" binary 00 ff 10\n"
            "value \"NoData\" string\n"
            "value \"NoBytes\" binary\n"
            "value \"\" string \"unnamed\"\n"
            "\n"
            "key HKEY_CURRENT_USER \"Software\" \"Empty\"\n"
            "value \"New\" binary 01\n"
            "\n"
            "key HKEY_LOCAL_MACHINE\n"
            "value \"AtRoot\" dword ffffffff\n");
}

TEST(SettingsTextTest, DamagedTextsAreRefusedWithTheirLine) {
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"", "line 1"},
      {"zylo-settings 2\n", "line 1"},
      {"zylo-settings 1\nvalue \"a\" string \"x\"\n", "line 2"},     // before any key
      {"zylo-settings 1\nkey HKEY_USERS \"a\"\n", "line 2"},          // not one of the four roots
      {"zylo-settings 1\nkey HKEY_CURRENT_USER \"a\\\\b\"\n", "line 2"},  // backslash in a level
      {"zylo-settings 1\nkey HKEY_CURRENT_USER \"\"\n", "line 2"},
      {"zylo-settings 1\nkey HKEY_CURRENT_USER a\n", "line 2"},       // level not quoted
      {"zylo-settings 1\nkey HKEY_CURRENT_USER \"a\"\nvalue \"v\" string \"x\nvalue \"w\" dword 1\n", "line 3"},
      {"zylo-settings 1\nkey HKEY_CURRENT_USER \"a\"\nvalue \"v\" string \"\\q\"\n", "line 3"},
      {"zylo-settings 1\nkey HKEY_CURRENT_USER \"a\"\nvalue \"v\" string \"\xe9\"\n", "line 3"},
      {"zylo-settings 1\nkey HKEY_CURRENT_USER \"a\"\nvalue \"v\" string \"x\" \"y\"\n", "line 3"},
      {"zylo-settings 1\nkey HKEY_CURRENT_USER \"a\"\nvalue \"v\" dword 1234567\n", "line 3"},
      {"zylo-settings 1\nkey HKEY_CURRENT_USER \"a\"\nvalue \"v\" dword 1234567g\n", "line 3"},
      {"zylo-settings 1\nkey HKEY_CURRENT_USER \"a\"\nvalue \"v\" binary 0a b\n", "line 3"},
      {"zylo-settings 1\nkey HKEY_CURRENT_USER \"a\"\nvalue \"v\" qword 00\n", "line 3"},
      {"zylo-settings 1\nkey HKEY_CURRENT_USER \"a\"\nvalue \"v\" dword 00000001\nvalue \"V\" binary\n", "line 4"},
      {"zylo-settings 1\nkey HKEY_CURRENT_USER \"a\"\nvalue \"v\" binary\nkey HKEY_CURRENT_USER \"A\"\n"
       "value \"v\" binary\n", "line 5"},                              // the same key named again
      {"zylo-settings 1\nkeys HKEY_CURRENT_USER\n", "line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SettingsTree tree;
    std::string error;
    EXPECT_FALSE(ParseSettingsText(c.text, tree, &error));
    EXPECT_EQ(error.substr(0, error.find(':')), c.line) << error;
  }
}

TEST_F(SettingsStoreTest, KeysOpenLevelByLevelWithOrWithoutCreating) {
  SettingsAccessor reg;
  EXPECT_FALSE(reg.OpenKey("Software\\qVelt", false));
  EXPECT_EQ(reg.LastError(), SettingsError::kNotFound);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(SettingsAccessor::StorePath())));  // opening made nothing

  // Backslashes open several levels, empty levels stay where they are.
  ASSERT_TRUE(reg.OpenKey("Software\\\\qVelt\\", true));
  ASSERT_TRUE(reg.OpenKey("", true));
  ASSERT_TRUE(reg.OpenKey("ZyloSrvr", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\qVelt\\ZyloSrvr");
  // A failed open keeps the open key; a leading backslash starts at the root.
  EXPECT_FALSE(reg.OpenKey("Missing", false));
  EXPECT_EQ(reg.CurrentPath(), "Software\\qVelt\\ZyloSrvr");
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\QVelt", false));
  EXPECT_EQ(reg.CurrentPath(), "Software\\qVelt");

  // The made keys are in the file; another accessor finds them in any case.
  SettingsAccessor other;
  EXPECT_TRUE(other.OpenKey("software\\qvelt\\zylosrvr", false));
  EXPECT_FALSE(other.ValueExists("rgSMTP"));
  EXPECT_EQ(other.LastError(), SettingsError::kNotFound);

  // A value keeps its name as first written, and a write of another type
  // replaces it.
  ASSERT_TRUE(other.WriteValue("rgSMTP", RegStringValue("mail")));
  ASSERT_TRUE(other.WriteValue("RGSMTP", RegDwordValue(5)));
  RegValue v;
  ASSERT_TRUE(other.ReadValue("rgsmtp", v));
  EXPECT_EQ(v, RegDwordValue(5));
  EXPECT_NE(Slurp(SettingsAccessor::StorePath()).find("value \"rgSMTP\" dword 00000005"), std::string::npos);

  // Data that does not fit its type is refused and writes nothing.
  const std::string before = Slurp(SettingsAccessor::StorePath());
  EXPECT_FALSE(other.WriteValue("Short", RegValue{RegDataType::REG_DWORD, "abc"}));
  EXPECT_EQ(other.LastError(), SettingsError::kBadValue);
  EXPECT_FALSE(other.WriteValue("Unended", RegValue{RegDataType::REG_SZ, "abc"}));
  EXPECT_EQ(Slurp(SettingsAccessor::StorePath()), before);
}

TEST_F(SettingsStoreTest, FileIsPrivateToTheUser) {
  SettingsAccessor reg;
  ASSERT_TRUE(reg.OpenKey("Software", true));
  ASSERT_TRUE(reg.WriteValue("v", RegStringValue("x")));
  struct stat st;
  ASSERT_EQ(::stat(SettingsAccessor::StorePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsStoreTest, DamagedStoreIsAReadAndAWriteErrorAndStaysAsItIs) {
  const std::string damaged = "zylo-settings 1\nkey HKEY_CURRENT_USER \"Software\"\nvalue \"v\" dword 12\n";
  Seed(damaged);
  SettingsAccessor reg;
  EXPECT_FALSE(reg.OpenKey("Software", false));
  EXPECT_EQ(reg.LastError(), SettingsError::kReadError);
  EXPECT_NE(reg.LastErrorText().find("line 3"), std::string::npos) << reg.LastErrorText();
  EXPECT_FALSE(reg.ValueExists("v"));
  EXPECT_EQ(reg.LastError(), SettingsError::kReadError);

  EXPECT_FALSE(reg.OpenKey("Software", true));
  EXPECT_EQ(reg.LastError(), SettingsError::kWriteError);
  EXPECT_FALSE(reg.WriteValue("w", RegStringValue("x")));
  EXPECT_EQ(reg.LastError(), SettingsError::kWriteError);
  EXPECT_EQ(Slurp(SettingsAccessor::StorePath()), damaged);
}

// Runs settings_peer on this test's store and returns its exit status and
// standard output.
std::pair<int, std::string> Peer(const std::string& folder, const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(SETTINGS_PEER), QStringList{QString::fromStdString(folder)} + args);
  if (!p.waitForFinished(60000)) return {-1, ""};
  return {p.exitCode(), p.readAllStandardOutput().toStdString()};
}

TEST_F(SettingsStoreTest, StoreWrittenByOneProcessIsReadByAnother) {
  ASSERT_EQ(Peer(folder(), {"write", "Software\\qVelt", "rgSMTP", "smtp.example.com"}).first, 0);
  SettingsAccessor reg;
  ASSERT_TRUE(reg.OpenKey("Software\\qVelt", false));
  RegValue v;
  ASSERT_TRUE(reg.ReadValue("rgSMTP", v));
  EXPECT_EQ(v, RegStringValue("smtp.example.com"));

  ASSERT_TRUE(reg.WriteValue("rgUserName", RegStringValue("Zylo \xe9")));
  EXPECT_EQ(Peer(folder(), {"read", "Software\\qVelt", "rgUserName"}), std::make_pair(0, std::string("Zylo \xe9")));
  EXPECT_EQ(Peer(folder(), {"read", "Software\\qVelt", "rgModem"}).first, 1);

  Seed("zylo-settings 1\nkey\n");
  EXPECT_EQ(Peer(folder(), {"read", "Software\\qVelt", "rgUserName"}).first, 2);
}

TEST_F(SettingsStoreTest, TwoProcessesWritingAtOnceKeepEveryValue) {
  constexpr int kEach = 40;
  QProcess a, b;
  const QString f = QString::fromStdString(folder());
  a.start(QStringLiteral(SETTINGS_PEER), {f, "burst", "Software\\Race", "a", QString::number(kEach)});
  b.start(QStringLiteral(SETTINGS_PEER), {f, "burst", "Software\\Race", "b", QString::number(kEach)});
  ASSERT_TRUE(a.waitForFinished(120000));
  ASSERT_TRUE(b.waitForFinished(120000));
  EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
  EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();
  SettingsAccessor reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Race", false)) << reg.LastErrorText();
  for (const char* prefix : {"a", "b"})
    for (int i = 0; i < kEach; ++i)
      EXPECT_TRUE(reg.ValueExists(prefix + std::to_string(i))) << prefix << i;
}

}  // namespace
}  // namespace platform

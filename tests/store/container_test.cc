// The container file: byte-exact fixtures, opening, closing, flushing,
// progress, the changed-on-disk conflict, damaged files and passwords.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "store/bfstream.h"
#include "store/zdb.h"
#include "tests/store/store_test_util.h"

namespace store {
namespace {

using testing::Container;
using testing::Entry;
using testing::Hex;
using testing::IndexPart;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

// Pins down the container format and the store's file handling: known bytes are written to disk,
// opened through TZDB, and the file is compared again afterwards. SetFileName with a path opens or
// creates a container and with an empty string closes it, so checks of the disk follow a close or
// a FlushIndex. Several tests change the file or the store in between, by a second writer, a
// handler or a wrong password, and then check which version ends up under which name.
const std::string kEmpty21("ZDB\0\0\0\0\0ZIX\0\5\0\0\0\0\0\0\0\0", 21);
// Both strings hold the tag ZDB and a zero, a four-byte data length, the data (none here), the tag
// ZIX and a zero, a four-byte index length and the index part. With an index of 5 bytes that makes
// 8 + 8 + 5 = 21, with 4 bytes 20. The explicit lengths are needed because a std::string built
// from the literal alone would end at the first zero byte.
const std::string kEmpty20("ZDB\0\0\0\0\0ZIX\0\4\0\0\0\0\0\0\0", 20);

// Two items and one admin item, stored as the writers store them: admin
// entries first, then the items in descending key order.
const std::string kData("hello" "world!" "6.E\0" "zz", 17);
// Each entry gives key, position, size and flags. "hello" fills bytes 0 to 4, "world!" 5 to 10 and
// the admin value with its terminator 11 to 14. The "zz" at 15 and 16 belongs to no entry, so a
// close that dropped or moved unreferenced bytes would show in the comparison.
std::string FixtureIndex() {
  return IndexPart({{"ZF.0000", 11, 4, ifAdminItem},
                    {"b", 5, 6, 0},
                    {"a", 0, 5, 0}});
}

class ContainerTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name = "vIn.zdb") { return dir.File(name); }
  // The fixture outlives the locals of a test body, so a store that closes in its destructor still
  // finds its folder.
  ScratchDir dir;
};

TEST_F(ContainerTest, NewFileIsTheTwentyOneByteContainer) {
  TZDB db;
  int assigned = 0;
  db.OnFileAssigned = [&](TZDB&) { ++assigned; };
  db.SetFileName(Path());
  EXPECT_EQ(Hex(ReadFile(Path())), Hex(kEmpty21));
  EXPECT_TRUE(db.FileAssigned());
  EXPECT_EQ(db.Count(), 0);
  EXPECT_EQ(db.Key(), "");
  EXPECT_EQ(assigned, 1);
  db.SetFileName("");
  // The handler runs for the close as well as for the open.
  EXPECT_EQ(assigned, 2);
  EXPECT_FALSE(db.FileAssigned());
  // At its first close the index part is the four bytes of N alone.
  EXPECT_EQ(Hex(ReadFile(Path())), Hex(kEmpty20));
  EXPECT_EQ(testing::WorkFileCount(), 0);
}

TEST_F(ContainerTest, FixtureOpensChangesAndClosesByteForByte) {
  WriteFile(Path(), Container(kData, FixtureIndex()));
  TZDB db;
  db.SetFileName(Path());
  ASSERT_EQ(db.Count(), 2);
  // The index part lists "b" before "a", yet the store opens on the first key in ascending order.
  EXPECT_EQ(db.Key(), "a");
  EXPECT_EQ(db.AdminCount(), 1);
  std::string item;
  db.GetItem(&item);
  EXPECT_EQ(item, "hello");
  // The stored value is four bytes; the terminating zero is not part of the text returned.
  EXPECT_EQ(db.AdminAsString("ZF.0000"), "6.E");
  db.AddItem("cc", "c");
  db.Last();
  db.GetItem(&item);
  EXPECT_EQ(item, "cc");
  db.SetFileName("");
  // New bytes go to the end of the data part, at 17, while the entry takes its place by key: after
  // the admin entry and before "b".
  const std::string expected = Container(
      kData + "cc", IndexPart({{"ZF.0000", 11, 4, ifAdminItem},
                               {"c", 17, 2, 0},
                               {"b", 5, 6, 0},
                               {"a", 0, 5, 0}}));
  EXPECT_EQ(Hex(ReadFile(Path())), Hex(expected));
  // Closing an unchanged file rewrites the same bytes.
  db.SetFileName(Path());
  db.SetFileName("");
  EXPECT_EQ(Hex(ReadFile(Path())), Hex(expected));
}

TEST_F(ContainerTest, ReopenRoundTripKeepsEveryItem) {
  std::vector<std::string> keys;
  {
    TZDB db;
    db.SetFileName(Path());
    for (int i = 0; i < 700; ++i) {
      // 7919 shares no factor with 700, so the remainders run through 0 to 699 once each, out of
      // order: 0, 219, 438, 657, 176 and so on. That gives 700 distinct keys, inserted unsorted.
      keys.push_back("faxes/" + std::to_string(1218000 + i * 7919 % 700) + ".APF");
      // Items differ in length, with 0 to 299 filler characters, and end with their own key, so
      // bytes read from a wrong position are noticed below.
      db.AddItem(std::string(static_cast<std::size_t>(i % 300), 'a' + i % 26) +
                     keys.back(), keys.back());
    }
    db.AdminSetString("ZF.0000", "6.Edit1.TEdit");
  }  // destroying the store closes the file
  TZDB db;
  db.SetFileName(Path());
  ASSERT_EQ(db.Count(), 700);
  // The keys have equal width and the same letter case, so a plain byte sort gives the store's
  // order.
  std::sort(keys.begin(), keys.end());
  db.First();
  for (int i = 0; i < 700; ++i) {
    ASSERT_EQ(db.Key(), keys[i]);
    std::string item;
    db.GetItem(&item);
    ASSERT_EQ(item.substr(item.size() - keys[i].size()), keys[i]);
    db.Next();
  }
  EXPECT_TRUE(db.Eof());
  EXPECT_EQ(db.AdminAsString("ZF.0000"), "6.Edit1.TEdit");
}

TEST_F(ContainerTest, ProgressSequences) {
  std::vector<Entry> entries;
  std::string data;
  for (int i = 24; i >= 0; --i) {
    // Descending from "ky" to "ka", as a writer would store them. The entries are empty, so
    // position 0 and size 0 are valid even without data.
    entries.push_back({"k" + std::string(1, static_cast<char>('a' + i)), 0, 0, 0});
  }
  WriteFile(Path(), Container(data, IndexPart(entries)));
  TZDB db;
  std::vector<std::pair<int, int>> seen;
  int pumped = 0;
  db.ProcessMessages = [&] { ++pumped; };
  db.ProgressUpdate = [&](TZDB&, int percent, TProgressOrigin kind) {
    seen.push_back({kind, percent});
  };
  db.SetFileName(Path());
  auto sequence = [&](int kind, std::vector<int> percents) {
    std::vector<std::pair<int, int>> want;
    for (int p : percents) want.push_back({kind, p});
    return want;
  };
  // A load has no leading 0, unlike the flush and close below; the closing 0 marks the end.
  EXPECT_EQ(seen, sequence(poLoad, {10, 20, 30, 40, 50, 60, 70, 80, 0}));
  // Nine reports but eight calls: the message pump does not run for every report.
  EXPECT_EQ(pumped, 8);
  seen.clear();
  // Makes the index dirty; without a change the flush would report nothing, as the second one
  // below shows.
  db.AdminSetString("x", "y");
  db.FlushIndex();
  EXPECT_EQ(seen, sequence(poFlush, {0, 10, 20, 30, 40, 50, 60, 70, 80, 0}));
  seen.clear();
  db.FlushIndex();  // clean index: nothing happens
  EXPECT_TRUE(seen.empty());
  db.SetFileName("");
  // The index is clean by now, but a close goes through its whole sequence all the same.
  EXPECT_EQ(seen, sequence(poClose, {0, 10, 20, 30, 40, 50, 60, 70, 80, 0}));
}

// Flushing writes the container itself, so a record flushed is on disk.
TEST_F(ContainerTest, FlushIndexPutsEveryPostedItemInTheContainer) {
  TZDB db;
  db.SetFileName(Path());
  db.AddItem("first fax", "faxes/12180001.APF");
  db.FlushIndex();
  const std::string after_flush = ReadFile(Path());
  {
    TZDB reader;
    // The reader opens the file while `db` still has it open. Being read-only, it writes nothing
    // back when it closes, so `after_flush` stays comparable.
    reader.SetReadOnly(true);
    reader.SetFileName(Path());
    ASSERT_EQ(reader.Count(), 1);
    std::string item;
    reader.GetItem(&item);
    EXPECT_EQ(item, "first fax");
  }
  // Our own write is not taken for another program's change at close.
  db.SetFileName("");
  EXPECT_EQ(ReadFile(Path()), after_flush);
  EXPECT_FALSE(testing::Exists(dir.File("1.vIn.zdb")));
}

// Handlers run by the progress reports may change the store while it is
// flushed or closed; the file stays whole and no change is lost.
TEST_F(ContainerTest, HandlersRunDuringFlushAndCloseKeepTheFileWhole) {
  TZDB db;
  db.SetFileName(Path());
  for (int i = 0; i < 30; ++i) db.AddItem("v", "k" + std::to_string(100 + i));
  int calls = 0;
  db.ProcessMessages = [&] {
    if (calls++ == 1) {
      db.GoToIndex(0);
      db.DeleteItem();
      db.AddItem("late", "zz-late");
    }
  };
  db.FlushIndex();
  // The flush wrote the index as the handler left it.
  EXPECT_FALSE(db.IndexDirty());
  {
    TZDB reader;
    reader.SetReadOnly(true);
    reader.SetFileName(Path());
    EXPECT_EQ(reader.Count(), 30);
    EXPECT_FALSE(reader.FindKey("k100"));
    EXPECT_TRUE(reader.FindKey("zz-late"));
  }
  calls = 0;
  db.ProcessMessages = [&] {
    if (calls++ == 1) db.AddItem("closing", "zz-closing");
  };
  db.SetFileName("");
  TZDB check;
  check.SetFileName(Path());
  EXPECT_EQ(check.Count(), 31);
  EXPECT_FALSE(check.FindKey("k100"));
  EXPECT_TRUE(check.FindKey("zz-late"));
  EXPECT_TRUE(check.FindKey("zz-closing"));
}

// Without SaveOnClose the container stays as it was last written whole: as
// opened, or as last flushed.
TEST_F(ContainerTest, SaveOnCloseOffKeepsTheContainerAsLastWritten) {
  WriteFile(Path(), Container(kData, FixtureIndex()));
  TZDB db;
  db.SetSaveOnClose(false);
  db.SetFileName(Path());
  db.AddItem("lost", "lost");
  db.SetFileName("");
  EXPECT_EQ(Hex(ReadFile(Path())), Hex(Container(kData, FixtureIndex())));
  db.SetFileName(Path());
  db.AddItem("kept", "kept");
  db.FlushIndex();
  const std::string flushed = ReadFile(Path());
  db.GoToIndex(0);
  db.ChangeItem("HELLO");  // rewritten in place in the data part
  db.AddItem("lost", "lost");
  db.SetFileName("");
  EXPECT_EQ(Hex(ReadFile(Path())), Hex(flushed));
}

TEST_F(ContainerTest, ReadOnlyAttributeWritesNothingBack) {
  WriteFile(Path(), Container(kData, FixtureIndex()));
  std::filesystem::permissions(Path(), std::filesystem::perms::owner_read);
  const std::string before = ReadFile(Path());
  TZDB db;
  int warnings = 0;
  db.WarnReadOnly = [&](TZDB&) { ++warnings; };
  db.SetFileName(Path());
  // The flag comes from the file's permissions; SetReadOnly was not called.
  EXPECT_TRUE(db.ReadOnly());
  db.AddItem("x", "x");
  db.ChangeItem("x");
  db.DeleteItem();
  db.AdminSetString("ZF.0000", "x");
  db.AdminAdd("x", 1, "new");
  db.AdminDelete("ZF.0000");
  // One warning for each of the six calls above. With the handler assigned they return without
  // throwing and change nothing.
  EXPECT_EQ(warnings, 6);
  EXPECT_EQ(db.Count(), 2);
  db.SetFileName("");
  EXPECT_EQ(ReadFile(Path()), before);
  db.WarnReadOnly = nullptr;
  // The file is writable again, so the refusal below can come only from the flag kept in the
  // store. With no handler left, it is an exception instead of a warning.
  std::filesystem::permissions(Path(), std::filesystem::perms::owner_all);
  db.SetFileName(Path());  // the flag stays set for later files
  EXPECT_THROW(db.AddItem("x", "x"), EZDBReadOnly);
}

TEST_F(ContainerTest, NamesAreExpandedAndGivenTheExtension) {
  // The current directory belongs to the whole process, so it is put back at the end, after the
  // inner block has closed the store.
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  {
    TZDB db;
    int assigned = 0;
    db.OnFileAssigned = [&](TZDB&) { ++assigned; };
    db.SetFileName("log");
    EXPECT_EQ(db.FileName(), dir.File("log.ZDB"));
    EXPECT_TRUE(testing::Exists(dir.File("log.ZDB")));
    // No folder "sub" is created here, so the path has to be reduced as text and not looked up on
    // disk.
    db.SetFileName("./sub/../log.ZDB");  // the same full path: nothing
    EXPECT_EQ(assigned, 1);
    db.SetFileName("LOG.ZDB");  // another name to this case-sensitive system
    // Going straight from one open file to another calls the handler once, not once for the close
    // and again for the open.
    EXPECT_EQ(assigned, 2);
    db.SetFileName(".\\log.ZDB");  // a backslash is a separator
    EXPECT_EQ(db.FileName(), dir.File("log.ZDB"));
  }
  std::filesystem::current_path(cwd);
}

TEST_F(ContainerTest, ChangedOnDiskWritesBesideIt) {
  WriteFile(Path(), Container(kData, FixtureIndex()));
  const std::string theirs = Container("other", IndexPart({{"o", 0, 5, 0}}));
  for (int round = 0; round < 2; ++round) {
    TZDB db;
    db.SetFileName(Path());
    db.AddItem("mine", "m");
    WriteFile(Path(), theirs);  // another program rewrites the file
    db.SetFileName("");
    EXPECT_EQ(ReadFile(Path()), theirs);
    const std::string ours = dir.File(round == 0 ? "1.vIn.zdb" : "1.1.vIn.zdb");
    ASSERT_TRUE(testing::Exists(ours));
    TZDB check;
    check.SetFileName(ours);
    EXPECT_TRUE(check.FindKey("m"));
    WriteFile(Path(), Container(kData, FixtureIndex()));
  }
  // BeforeOverWrite may allow the overwrite: the close then writes the
  // container under its own name, as its final progress report shows.
  TZDB db;
  db.BeforeOverWrite = [](TZDB&, bool& ok) { ok = true; };
  db.SetFileName(Path());
  db.AddItem("mine", "m");
  WriteFile(Path(), theirs);
  std::string name_after;
  db.ProgressUpdate = [&](TZDB& s, int, TProgressOrigin kind) {
    if (kind == poClose) name_after = s.FileName();
  };
  db.SetFileName("");
  EXPECT_EQ(name_after, Path());
  EXPECT_FALSE(testing::Exists(dir.File("1.1.1.vIn.zdb")));
  TZDB check;
  check.SetFileName(Path());
  EXPECT_TRUE(check.FindKey("m"));
}

TEST_F(ContainerTest, RenamedConflictBecomesTheFileName) {
  WriteFile(Path(), kEmpty21);
  TZDB db;
  db.SetFileName(Path());
  db.AddItem("x", "x");
  std::filesystem::remove(Path());  // removed meanwhile: also a change
  // The name is free again after the removal, but the store still treats this as a conflict and
  // moves to a prefixed name.
  db.FlushIndex();
  EXPECT_EQ(db.FileName(), dir.File("1.vIn.zdb"));
  db.AddItem("y", "y");
  db.FlushIndex();  // our own write: no further renaming
  EXPECT_EQ(db.FileName(), dir.File("1.vIn.zdb"));
}

// Damaged containers are refused with their text, never crash, hang or
// allocate without bound; the file is not changed and nothing stays open.
TEST_F(ContainerTest, CorruptContainersAreRefused) {
  const std::string valid_index = IndexPart({{"a", 0, 5, 0}});
  const std::string kNotValid = "The file %s is not a valid ZDB file";
  auto raw = [](std::string s) { return s; };
  // Each case spoils one thing. In the 21-byte container the data length is at bytes 4 to 7, the
  // index tag at 8 to 11 and the index length at 12 to 15, so the substr calls replace one field
  // and keep the rest. In "position outside data" 3 + 5 = 8 passes the 5 bytes there are. In "huge
  // size" 1 + 0x7FFFFFFF does not fit in 32 signed bits, so a range check that adds in that width
  // would miss it. Duplicate admin keys give a different text.
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } kCases[] = {
      {"empty file", "", kNotValid},
      {"bad tag", "ZDX" + kEmpty21.substr(3), kNotValid},
      {"cut after tag", raw(std::string("ZDB\0", 4)), kNotValid},
      {"negative data length", std::string("ZDB\0", 4) + testing::Le32(-1) +
                                   kEmpty21.substr(8), kNotValid},
      {"data length past end", std::string("ZDB\0", 4) + testing::Le32(1 << 30) +
                                   kEmpty21.substr(8), kNotValid},
      {"missing index tag", std::string("ZDB\0", 4) + testing::Le32(0) +
                                "ZIY" + kEmpty21.substr(11), kNotValid},
      {"index length past end", kEmpty21.substr(0, 12) + testing::Le32(99) +
                                    kEmpty21.substr(16), kNotValid},
      {"negative index length", kEmpty21.substr(0, 12) + testing::Le32(-5) +
                                    kEmpty21.substr(16), kNotValid},
      {"no entry count", Container("", ""), kNotValid},
      {"negative count", Container("", testing::Le32(-1)), kNotValid},
      {"count beyond the part", Container("", testing::Le32(1000000)), kNotValid},
      {"short index", Container("hello", valid_index.substr(0, 12)), kNotValid},
      {"key without terminator", Container("", testing::Le32(1) + std::string(20, 'k')),
       kNotValid},
      {"key of 300 characters",
       Container("", IndexPart({{std::string(300, 'k'), 0, 0, 0}})), kNotValid},
      {"duplicate keys",
       Container("hello", IndexPart({{"a", 0, 5, 0}, {"A", 0, 5, 0}})), kNotValid},
      {"position outside data", Container("hello", IndexPart({{"a", 3, 5, 0}})),
       kNotValid},
      {"negative size", Container("hello", IndexPart({{"a", 0, -1, 0}})), kNotValid},
      {"negative position", Container("hello", IndexPart({{"a", -4, 1, 0}})),
       kNotValid},
      {"huge size", Container("hello", IndexPart({{"a", 1, 0x7FFFFFFF, 0}})),
       kNotValid},
      {"duplicate admin keys",
       Container("hello", IndexPart({{"ZF.0000", 0, 1, ifAdminItem},
                                     {"zf.0000", 0, 1, ifAdminItem}})),
       "Not enough memory to extend the index to %s"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(), c.bytes);
    TZDB db;
    try {
      db.SetFileName(Path());
      // Does not leave the test as FAIL would, so the checks below and the remaining cases still
      // run.
      ADD_FAILURE() << "opened";
    } catch (const EZDBError& e) {
      EXPECT_EQ(e.what(), FormatText(c.text, Path()));
    }
    // A refused open leaves the store as if no file had been named, with its work files gone.
    EXPECT_EQ(db.FileName(), "");
    EXPECT_FALSE(db.FileAssigned());
    EXPECT_EQ(ReadFile(Path()), c.bytes);
    EXPECT_EQ(testing::WorkFileCount(), 0);
  }
}

// Keys in an order our compare does not agree with are sorted, not refused.
TEST_F(ContainerTest, KeysOutOfOrderAreSortedOnLoad) {
  // Each position points at the byte equal to its key, so a sort that moved keys without their
  // positions would read wrong items.
  WriteFile(Path(), Container("abc", IndexPart({{"a", 0, 1, 0},
                                                {"c", 2, 1, 0},
                                                {"b", 1, 1, 0}})));
  TZDB db;
  db.SetFileName(Path());
  std::string keys;
  for (db.First(); ; db.Next()) {
    std::string item;
    db.GetItem(&item);
    keys += db.Key() + item;
    // Eof is already true when the last item is current, so it is tested after reading; as a loop
    // condition it would leave out "c".
    if (db.Eof()) break;
  }
  EXPECT_EQ(keys, "aabbcc");
  EXPECT_TRUE(db.FindKey("B"));
}

TEST_F(ContainerTest, DamagedCompressedItemIsRefusedWhenRead) {
  WriteFile(Path(), Container(std::string("\x05\x00\x40\x00\x01", 5),
                              IndexPart({{"a", 0, 5, ifCompressed}})));
  TZDB db;
  // The open succeeds because the entry itself lies within the data; the damage shows when the
  // item is expanded.
  db.SetFileName(Path());
  std::string item = "x";
  try {
    db.GetItem(&item);
    FAIL();
  } catch (const EZDBIndexError& e) {
    EXPECT_EQ(e.what(), FormatText("The file %s is not a valid ZDB file", Path()));
  }
}

TEST_F(ContainerTest, CaseSensitiveAdminItemKeepsKeysInBothCases) {
  // The one-byte admin value 1 switches the store to case-sensitive keys. Without it "a" and "A"
  // would be refused as duplicates. Under byte order "a" sorts above "A", so it comes first in the
  // descending index.
  WriteFile(Path(), Container(std::string("\x01xy", 3),
                              IndexPart({{"ZDBCaseSensitive", 0, 1, ifAdminItem},
                                         {"a", 2, 1, 0},
                                         {"A", 1, 1, 0}})));
  TZDB db;
  db.SetFileName(Path());
  EXPECT_TRUE(db.CaseSensitive());
  ASSERT_EQ(db.Count(), 2);
  db.AddItem("z", "b");
  EXPECT_THROW(db.AddItem("z", "b"), EZDBIndexError);
  db.AddItem("z", "B");
  EXPECT_EQ(db.Count(), 4);
}

// A crafted compressed item of 37-byte blocks, each expanding to 32,768
// bytes (8 runs of 4,095 and a copy of 8), asks for 885 times its stored
// size. Expansion stops at the largest item the store holds.
TEST_F(ContainerTest, CompressedItemExpandingPastTheLargestItemIsRefused) {
  std::string block("\x25\x00\x40\xFF\x80", 5);
  for (int run = 0; run < 8; ++run) block += std::string("\x00\x0F\xEF\x78", 4);
  block += std::string("\x00\x15", 2);
  const int fits = 64 * 1024 * 1024 / 32768;  // blocks in the largest item
  std::string data;
  for (int i = 0; i <= fits; ++i) data += block;
  const std::int32_t at_limit = fits * static_cast<std::int32_t>(block.size());
  WriteFile(Path(), Container(data, IndexPart({{"over", 0, at_limit + 39, ifCompressed},
                                               {"limit", 0, at_limit, ifCompressed}})));
  TZDB db;
  db.SetFileName(Path());
  std::string item;
  db.GetItem(&item);  // "limit": exactly the largest item
  EXPECT_EQ(item.size(), 64u * 1024 * 1024);
  EXPECT_EQ(item.find_first_not_of('x'), std::string::npos);
  db.Next();
  try {
    db.GetItem(&item);
    FAIL() << "expanded to " << item.size();
  } catch (const EZDBIndexError& e) {
    EXPECT_EQ(e.what(), FormatText("The file %s is not a valid ZDB file", Path()));
  }
  // An item the store could not read back is not stored either.
  db.SetCompression(true);
  EXPECT_THROW(db.AddItem(std::string(64 * 1024 * 1024 + 1, 'x'), "big"), EZDBNoCompress);
  EXPECT_FALSE(db.FindKey("big"));
}

// ---- Password protection -------------------------------------------------------

// Protected containers written by hand from the cipher's definition, not by
// the store: password "Zylo", key SHA-1("Zylo"), check value SHA-1(key),
// generator seed DA5B183E (the XOR of the key's five words). The first
// holds a = "hello" and b = "world!"; the second has c = "cc" added. Opening
// the first and closing it unchanged gives back the same bytes, and adding
// c gives the second, by a flush (index from memory) and by a close (index
// through its work file), so reading and both ways of writing follow the
// stored format.
TEST_F(ContainerTest, KnownProtectedContainersAreReadAndWrittenByteForByte) {
  const std::string kHead =
      "5A 44 42 00"  // "ZDB"
      "5A 50 57 00"  // "ZPW", then the check value
      "98 D8 49 AC 9F 0D 82 55 93 6E 3C 00 A4 A8 2F 28 AD EB 32 D9";
  const std::string fixture = testing::FromHex(
      kHead +
      "0B 00 00 00"  // D = 11, the data part enciphered
      "ED 87 A9 90 4F 05 D6 7B 93 36 A8"
      "5A 49 58 00"  // "ZIX"
      "20 00 00 00"  // I = 32: N = 2, then b (5, 6, 0) and a (0, 5, 0)
      "87 E2 C5 FC 42 72 BC 09 FF 7E 74 C3 52 00 C0 2E"
      "89 A3 30 24 54 D7 1D 94 A6 5A F2 AC A6 7F C5 6E");
  const std::string with_c = testing::FromHex(
      kHead +
      "0D 00 00 00"  // D = 13
      "ED 87 A9 90 4F 05 D6 7B 93 1A 53 A0 31"
      "5A 49 58 00"
      "2E 00 00 00"  // I = 46: N = 3, then c (11, 2, 0), b and a
      "86 E2 C5 FC 43 72 B2 09 FF 7E 70 C3 52 00 C0 2E"
      "89 A3 33 24 51 D7 1D 94 A5 5A F2 AC A6 7F C5 6E"
      "AC 92 88 04 C8 15 E4 37 87 BE 12 E2 3A 51");
  WriteFile(Path(), fixture);
  TZDB db;
  db.OnDemandPassword = [](TZDB&, TPassword& p) { p = "Zylo"; };
  db.SetFileName(Path());
  ASSERT_EQ(db.Count(), 2);
  std::string item;
  db.GetItem(&item);
  EXPECT_EQ(db.Key(), "a");
  EXPECT_EQ(item, "hello");
  db.Next();
  db.GetItem(&item);
  EXPECT_EQ(item, "world!");
  db.SetFileName("");
  EXPECT_EQ(Hex(ReadFile(Path())), Hex(fixture));
  for (bool by_flush : {true, false}) {
    SCOPED_TRACE(by_flush ? "flush" : "close");
    WriteFile(Path(), fixture);
    db.SetFileName(Path());
    db.AddItem("cc", "c");
    if (by_flush) {
      db.FlushIndex();
    } else {
      db.SetFileName("");
    }
    EXPECT_EQ(Hex(ReadFile(Path())), Hex(with_c));
    db.SetFileName("");
  }
}

TEST_F(ContainerTest, ProtectedContainerOpensOnlyWithItsPassword) {
  // A data part longer than one cipher chunk restarts the key stream.
  const std::string data = std::string(524288, 'd') + "tail!";
  // "a" starts right after the first 524288 bytes, so reading it alone depends on the restarted
  // key stream.
  const std::string index =
      IndexPart({{"big", 0, 524288, 0}, {"a", 524288, 5, 0}});
  const std::string fixture = Container(data, index, "secret");
  WriteFile(Path(), fixture);

  TZDB db;
  int asked = 0;
  std::string answer = "wrong";
  // The handler reads `answer` by reference, so assigning a new text below is enough to change the
  // next reply.
  db.OnDemandPassword = [&](TZDB&, TPassword& p) {
    ++asked;
    p = answer;
  };
  try {
    db.SetFileName(Path());
    FAIL();
  } catch (const EZDBInvalidPW& e) {
    EXPECT_STREQ(e.what(), "The password you have provided is invalid");
  }
  // A wrong password leaves the store closed, and the same call can simply be repeated.
  EXPECT_EQ(db.FileName(), "");
  answer = "secret";
  db.SetFileName(Path());
  ASSERT_EQ(db.Count(), 2);
  std::string item;
  db.GetItem(&item);
  EXPECT_EQ(item, "tail!");
  db.SetFileName("");
  EXPECT_EQ(Hex(ReadFile(Path())), Hex(fixture));  // written back the same way
  db.SetFileName(Path());  // the password is asked again for every open
  // Once for the wrong answer, once for the right one and once for the reopening.
  EXPECT_EQ(asked, 3);
  db.AddItem("more", "b");
  db.SetFileName("");
  const std::string after = ReadFile(Path());
  EXPECT_EQ(after.substr(0, 28), fixture.substr(0, 28));  // same check value
  TZDB other;
  EXPECT_THROW(other.SetFileName(Path()), EZDBInvalidPW);  // no handler
}

TEST_F(ContainerTest, FileErrorTexts) {
  // No file is assigned, so the name in these texts is empty; that explains the double spaces. The
  // given text is used for code -1 alone.
  TZDB db;
  const struct {
    int code;
    std::string text;
  } kCases[] = {
      {-1, "given text"},
      {-2, "Could not find the file "},
      {-3, "The drive you are trying to access is not ready"},
      {-4, "No more file handles are available"},
      {-5, "The file  seems to be in use by another program"},
      {-101, "The drive is full"},
      {-160, "Unidentified problem -  -160"},
  };
  for (const auto& c : kCases) {
    try {
      db.RaiseFileError(c.code, "given text");
    } catch (const EZDBFileError& e) {
      EXPECT_EQ(e.what(), c.text);
      EXPECT_EQ(e.Code(), c.code);
    }
  }
  EXPECT_THROW(db.FlushIndex(), EZDBNoFile);
  ScratchDir d;
  try {
    db.SetFileName(d.File("missing/folder/x.zdb"));
    FAIL();
  } catch (const EZDBFileError& e) {
    // A missing folder gives -3 and not the -2 of a missing file.
    EXPECT_EQ(e.Code(), -3);
  }
}

}  // namespace
}  // namespace store

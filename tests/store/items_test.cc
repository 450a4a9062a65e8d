// Items and admin items: adding, changing, deleting, reading, finding; the
// cache as the store uses it; rollback of failed adds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/zdb.h"
#include "tests/store/store_test_util.h"

namespace store {
namespace {

using testing::ScratchDir;

// Exercises items and admin items on a store that SetUp opens in a fresh folder, following the
// current item, the cache and the data part through each change. Five notification handlers append
// their names to one shared list, so a test can check which events came and in what order; it
// clears the list first when only the next step matters. A separate test uses a file system with
// planned faults to check that failed writes are taken back.
class ItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.SetFileName(dir.File("items.zdb"));
    // The loop runs over the addresses of the handler members. Each handler keeps its own copy of
    // the pointer, which Name later compares to tell the events apart.
    for (auto* e : {&db.OnAdded, &db.OnChanged, &db.OnDeleted, &db.OnFound,
                    &db.OnNavigate}) {
      *e = [this, e](TZDB&) { events.push_back(Name(e)); };
    }
  }
  std::string Name(const TNotifyEvent* e) const {
    if (e == &db.OnAdded) return "Added";
    if (e == &db.OnChanged) return "Changed";
    if (e == &db.OnDeleted) return "Deleted";
    if (e == &db.OnFound) return "Found";
    return "Navigate";
  }
  std::string Item() {
    std::string s;
    db.GetItem(&s);
    return s;
  }
  // Flushes as a side effect, so the index is clean after a call.
  std::int64_t DataSize() {
    // The data part's length, as the next container would record it.
    db.FlushIndex();
    const std::string bytes = testing::ReadFile(db.FileName());
    // Bytes 4 to 6 hold the low 24 bits of the length, lowest byte first, enough for data below 16
    // MiB. The unsigned casts keep a byte of 0x80 or more from turning negative before the shift.
    return static_cast<unsigned char>(bytes[4]) |
           static_cast<unsigned char>(bytes[5]) << 8 |
           static_cast<unsigned char>(bytes[6]) << 16;
  }

  // Declared before the store and so destroyed after it; the store's closing write still has its
  // folder.
  ScratchDir dir;
  TZDB db;
  std::vector<std::string> events;
};

TEST_F(ItemsTest, AddMakesTheStoredKeyCurrentAndRefusesDuplicates) {
  db.AddItem("1", "b");
  db.AddItem("2", "a");
  // "a" sorts before "b", so the second item added is at index 0.
  EXPECT_EQ(db.ItemIndex(), 0);
  EXPECT_EQ(db.Key(), "a");
  EXPECT_EQ(events, (std::vector<std::string>{"Added", "Navigate", "Added",
                                              "Navigate"}));
  try {
    db.AddItem("3", "B");
    FAIL();
  } catch (const EZDBIndexError& e) {
    EXPECT_STREQ(e.what(), "Duplicate keys are not allowed");
  }
  EXPECT_EQ(db.Count(), 2);
  // The refused add has not moved the current item.
  EXPECT_EQ(Item(), "2");
  // Keys are cut to 255 characters, as the index part holds them.
  db.AddItem("long", std::string(300, 'k'));
  EXPECT_EQ(db.Key(), std::string(255, 'k'));
}

TEST_F(ItemsTest, ChangeRewritesInPlaceOnlyWhenNotLarger) {
  db.AddItem("0123456789", "a");
  const std::int64_t base = DataSize();
  db.ChangeItem("abc");
  // The three bytes go over the start of the old ten. The entry's size is now 3, and that is what
  // the next change is measured against, not the original room.
  EXPECT_EQ(DataSize(), base);
  EXPECT_EQ(Item(), "abc");
  db.ChangeItem("abcdef");  // larger than the current 3 bytes: appended
  EXPECT_EQ(DataSize(), base + 6);
  EXPECT_EQ(Item(), "abcdef");
  EXPECT_EQ(db.Key(), "a");
  EXPECT_EQ(events.back(), "Changed");
}

TEST_F(ItemsTest, DeleteMovesToThePreviousItem) {
  for (const char* k : {"a", "b", "c"}) db.AddItem(k, k);
  db.FindKey("c");
  events.clear();
  db.DeleteItem();
  EXPECT_EQ(db.Key(), "b");
  EXPECT_EQ(events, (std::vector<std::string>{"Navigate", "Deleted"}));
  db.GoToIndex(0);
  events.clear();
  db.DeleteItem();
  EXPECT_EQ(db.ItemIndex(), 0);
  // There is no item before the first, so Key is empty and no Navigate comes, though the index
  // stays at 0.
  EXPECT_EQ(db.Key(), "");
  EXPECT_EQ(events, (std::vector<std::string>{"Deleted"}));
  // The cache follows the index, not Key: item 0 is now "b".
  EXPECT_EQ(Item(), "b");
  db.ChangeItem("b2");
  EXPECT_EQ(Item(), "b2");
  db.DeleteItem();
  EXPECT_EQ(db.Count(), 0);
  EXPECT_EQ(db.Key(), "");
  // In an empty store neither flag is set.
  EXPECT_FALSE(db.Bof());
  EXPECT_FALSE(db.Eof());
}

TEST_F(ItemsTest, FindKeyIgnoresTheFilterAndLeavesFlags) {
  for (const char* k : {"apple", "banana"}) db.AddItem(k, k);
  db.SetFilter("<x>");
  EXPECT_THROW(db.First(), EZDBOutOfBounds);  // nothing passes
  // Taken after the failed First, so the finds below can be shown to leave both flags as they
  // were.
  const bool bof = db.Bof(), eof = db.Eof();
  events.clear();
  EXPECT_FALSE(db.FindKey("cherry"));
  // A search without a result raises no event at all.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(db.FindKey("BANANA"));
  EXPECT_EQ(db.Key(), "banana");
  EXPECT_EQ(events, (std::vector<std::string>{"Navigate", "Found"}));
  EXPECT_EQ(db.Bof(), bof);
  EXPECT_EQ(db.Eof(), eof);
}

TEST_F(ItemsTest, ReadsComeFromTheCacheAndExpandCompressedItems) {
  const std::string big(5000, 'q');
  db.AddItem(big, "plain");
  // Applies to items added from here on; "plain" stays as it was stored.
  db.SetCompression(true);
  db.AddItem(big, "packed");
  EXPECT_TRUE(db.IsCompressed(db.ItemIndex()));
  db.SetCacheSize(1000);  // empties the cache; 5000 bytes never fit
  EXPECT_EQ(Item(), big);
  EXPECT_EQ(db.CacheFrequency(), 0);
  db.SetCacheSize(65536);
  db.AddItem("small", "s");
  EXPECT_EQ(Item(), "small");
  EXPECT_EQ(db.CacheFrequency(), 50);  // one store, one hit
  // Closing and reopening makes the flag for each item come from the file, so packed and plain
  // items must be told apart there.
  db.SetFileName("");
  db.SetFileName(dir.File("items.zdb"));
  ASSERT_TRUE(db.FindKey("packed"));
  EXPECT_EQ(Item(), big);
  ASSERT_TRUE(db.FindKey("plain"));
  EXPECT_FALSE(db.IsCompressed(db.ItemIndex()));
  EXPECT_EQ(Item(), big);
}

TEST_F(ItemsTest, NoFileAndNoData) {
  // This store has no file, while the fixture's `db` has one without items; the two cases raise
  // different exceptions.
  TZDB none;
  std::string s;
  EXPECT_THROW(none.AddItem("x", "x"), EZDBNoFile);
  EXPECT_THROW(none.ChangeItem("x"), EZDBNoFile);
  EXPECT_THROW(none.DeleteItem(), EZDBNoFile);
  EXPECT_THROW(none.GetItem(&s), EZDBNoFile);
  EXPECT_THROW(none.AdminAdd("x", 1, "x"), EZDBNoFile);
  try {
    db.GetItem(&s);
    FAIL();
  } catch (const EZDBNoData& e) {
    EXPECT_EQ(e.what(), "File " + db.FileName() + " is empty");
  }
  int warned = 0;
  // With a handler assigned the same calls warn instead of throwing. KeyAtIndex counts too, which
  // makes four.
  db.WarnNoData = [&](TZDB&) { ++warned; };
  db.ChangeItem("x");
  db.DeleteItem();
  db.GetItem(&s);
  EXPECT_EQ(db.KeyAtIndex(0), "");
  EXPECT_EQ(warned, 4);
}

// A failed write takes the add back: no key without its bytes.
TEST(ItemsFaultTest, FailedAddRollsBack) {
  ScratchDir dir;
  testing::FaultFileSystem fs;
  TZDB db(&fs);
  db.SetFileName(dir.File("roll.zdb"));
  db.AddItem("kept", "a");
  fs.Arm(testing::FaultFileSystem::Fault::kDiskFull, "/ZDB");
  try {
    db.AddItem("lost", "b");
    FAIL();
  } catch (const EZDBFileError& e) {
    EXPECT_STREQ(e.what(), "The drive is full");
  }
  // The same rollback is checked for a write that stops partway, which is reported with another
  // text than a full drive.
  fs.Arm(testing::FaultFileSystem::Fault::kShortWrite, "/ZDB");
  try {
    db.AddItem("lost", "c");
    FAIL();
  } catch (const EZDBFileError& e) {
    EXPECT_EQ(e.what(), "Unable to extend the file " + db.FileName());
  }
  // A change that fails in place leaves the old bytes readable.
  fs.Arm(testing::FaultFileSystem::Fault::kShortWrite, "/ZDB", 0, 1);
  // "kep" is no longer than the four bytes of "kept", so the write goes over the old bytes and a
  // partial one has to be undone.
  EXPECT_THROW(db.ChangeItem("kep"), EZDBFileError);
  fs.Disarm();
  std::string old;
  db.GetItem(&old);
  EXPECT_EQ(old, "kept");
  EXPECT_EQ(db.Count(), 1);
  EXPECT_EQ(db.Key(), "a");
  EXPECT_FALSE(db.FindKey("b"));
  db.AddItem("next", "d");
  db.SetFileName("");
  // Reopening shows that the positions recorded after the failures still fit the data part.
  db.SetFileName(dir.File("roll.zdb"));
  ASSERT_EQ(db.Count(), 2);
  ASSERT_TRUE(db.FindKey("d"));
  std::string s;
  db.GetItem(&s);
  EXPECT_EQ(s, "next");
}

TEST_F(ItemsTest, AdminItems) {
  const std::string one("\x01", 1), two("\x02", 1), wide("\x01\x00", 2);
  db.AdminAdd(one.data(), 1, "one");
  db.AdminAdd(two.data(), 1, "two");
  db.AdminAdd(wide.data(), 2, "wide");
  EXPECT_TRUE(db.AdminAsBoolean("ONE"));
  EXPECT_FALSE(db.AdminAsBoolean("two"));
  // "wide" starts with the byte 1 but is two bytes long, and "two" holds another value; neither
  // reads as true.
  EXPECT_FALSE(db.AdminAsBoolean("wide"));
  EXPECT_THROW(db.AdminAdd("x", 1, "One"), EZDBIndexError);
  db.AdminSetString("ZF.0000", "abc");
  EXPECT_EQ(db.AdminAsString("ZF.0000"), "abc");
  // Three characters and the terminating zero.
  EXPECT_EQ(db.AdminSize(), 4);
  db.AdminSetString("ZF.0000", "longer text");
  db.AdminSetString("ZF.0001", "x");
  db.AdminSetString("zf.0002", "y");
  EXPECT_EQ(db.AdminAsString("ZF.0000"), "longer text");
  std::vector<std::string> keys;
  // Prefixes are compared with regard to case, so "zf.0002" is left out, although a lookup by
  // whole key ignores case.
  EXPECT_EQ(db.AdminList(&keys, "ZF."), 2);
  EXPECT_EQ(keys, (std::vector<std::string>{"ZF.0000", "ZF.0001"}));
  // An empty prefix matches all six: the three flags and the three strings.
  EXPECT_EQ(db.AdminList(&keys, ""), 6);
  try {
    db.AdminDelete("absent");
    FAIL();
  } catch (const EZDBBadKey& e) {
    EXPECT_STREQ(e.what(), "The key 'absent' does not exist");
  }
  EXPECT_THROW(db.AdminAsString("absent"), EZDBBadKey);
  db.AdminDeletePrefix("ZF.");
  EXPECT_FALSE(db.AdminExists("ZF.0001"));
  EXPECT_TRUE(db.AdminExists("zf.0002"));
  // Admin items are neither counted nor navigated, and survive reopening.
  EXPECT_EQ(db.Count(), 0);
  db.SetFileName("");
  db.SetFileName(dir.File("items.zdb"));
  EXPECT_EQ(db.AdminAsString("ZF.0002"), "y");
  EXPECT_TRUE(db.AdminAsBoolean("one"));
}

}  // namespace
}  // namespace store

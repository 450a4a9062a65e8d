// Key lists, the key order, buffered streams and the item cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/bfstream.h"
#include "store/key_compare.h"
#include "store/zdb_cache.h"
#include "store/zdb_list.h"
#include "tests/store/store_test_util.h"

namespace store {
namespace {

using testing::ScratchDir;

// Filling a list grows it only when an item no longer fits: the 4th item leaves the capacity at 4,
// the 5th lifts it to 16, and the 17th lifts it to 64.
TEST(TZDBListTest, CapacityStepsToTheNextPowerOfFour) {
  TZDBList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 4);
  const struct {
    int count;
    int capacity;
  } kSteps[] = {{4, 4}, {5, 16}, {16, 16}, {17, 64}, {64, 64}, {65, 256}};
  // The same address goes into each position, since this test looks at counts and never at the
  // items.
  int slot = 0;
  for (const auto& step : kSteps) {
    while (list.Count() < step.count) list.Insert(list.Count(), &slot);
    EXPECT_EQ(list.Capacity(), step.capacity) << step.count;
  }
  TZDBList other;
  // An explicit request is rounded to a power of four strictly above it, so 16 gives 64 and 3
  // gives 4. Filling a list with 16 items, by contrast, leaves it at 16.
  other.SetCapacity(16);
  EXPECT_EQ(other.Capacity(), 64);
  other.SetCapacity(3);
  EXPECT_EQ(other.Capacity(), 4);
}

TEST(TZDBListTest, RefusedCapacityLeavesTheListAsItWas) {
  TZDBList list;
  int a = 1;
  list.Insert(0, &a);
  EXPECT_THROW(list.SetCapacity(1 << 28), EZDBListError);  // needs 4^14
  try {
    // 67108864 is exactly 4^13, so rounding strictly upward would ask for 4^14.
    list.SetCapacity(67108864);
  } catch (const EZDBListError& e) {
    EXPECT_STREQ(e.what(), "The list index is out of bounds");
  }
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Get(0), &a);
}

// Inserting and deleting anywhere in a list spanning many pages keeps the
// same order as a plain vector, and pages come and go with the count.
TEST(TZDBListTest, PagedShiftsAgreeWithAPlainArray) {
  TZDBList list;
  // Sized once before any address is taken. Growing this vector later would move the ints and
  // leave both lists holding stale pointers.
  std::vector<int> values(3000);
  std::vector<void*> model;
  unsigned seed = 7;
  // The fixed seed makes each run repeat the same positions. Unsigned arithmetic wraps without
  // undefined behaviour, and the shift drops the low bits, which repeat quickly in a generator of
  // this kind.
  auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 8; };
  for (int i = 0; i < 3000; ++i) {
    values[i] = i;
    // The modulus is size + 1 so that the position just past the last item, an append, is drawn
    // too. The deletions below use the plain size because they need an existing item.
    const int at = static_cast<int>(next() % (model.size() + 1));
    list.Insert(at, &values[i]);
    model.insert(model.begin() + at, &values[i]);
  }
  for (int i = 0; i < 2000; ++i) {
    const int at = static_cast<int>(next() % model.size());
    list.Delete(at);
    model.erase(model.begin() + at);
  }
  // 3000 insertions less 2000 deletions leave 1000 items. This has to be an ASSERT, because the
  // loop below indexes the model by the list's count.
  ASSERT_EQ(list.Count(), static_cast<int>(model.size()));
  for (int i = 0; i < list.Count(); ++i) ASSERT_EQ(list.Get(i), model[i]) << i;
  list.Exchange(0, list.Count() - 1);
  EXPECT_EQ(list.Get(0), model.back());
  // Taken before the list is emptied: deleting gives back the pages, but the capacity must stay
  // where the insertions had brought it.
  const int capacity = list.Capacity();
  while (list.Count() > 0) list.Delete(list.Count() - 1);
  EXPECT_EQ(list.Pages(), 0);
  EXPECT_EQ(list.Capacity(), capacity);
}

TEST(TZDBStringListTest, FindGivesMatchOrInsertionPoint) {
  TZDBStringList list;
  list.SetSorted(true);
  // Starts at a value that is no valid position, so a Find that fails to write the index on an
  // empty list is noticed.
  int index = -1;
  EXPECT_FALSE(list.Find("a", &index));
  EXPECT_EQ(index, 0);
  // Added in descending order, so the positions expected below hold only if the sorted list places
  // b before d itself.
  list.Add("d", nullptr);
  list.Add("b", nullptr);
  // A miss reports where the key would go: c belongs between b and d at 1, and e goes after both
  // at 2, which equals the count. D finds d because case is ignored unless asked for.
  const struct {
    const char* key;
    bool found;
    int index;
  } kCases[] = {{"a", false, 0}, {"b", true, 0}, {"c", false, 1},
                {"D", true, 1},  {"e", false, 2}};
  for (const auto& c : kCases) {
    EXPECT_EQ(list.Find(c.key, &index), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
}

TEST(TZDBStringListTest, DuplicatesFollowTheCaseRule) {
  TZDBStringList insensitive;
  insensitive.SetSorted(true);
  insensitive.Add("ABC", nullptr);
  try {
    insensitive.Add("abc", nullptr);
    FAIL();
  } catch (const EZDBListError& e) {
    EXPECT_STREQ(e.what(), "Duplicate keys are not allowed");
  }
  // The refused Add must not leave a half-inserted entry behind.
  EXPECT_EQ(insensitive.Count(), 1);

  TZDBStringList sensitive;
  sensitive.SetSorted(true);
  // Set while the list is still empty, so both spellings are accepted as different keys from the
  // start.
  sensitive.SetCaseSensitive(true);
  sensitive.Add("ABC", nullptr);
  sensitive.Add("abc", nullptr);
  ASSERT_EQ(sensitive.Count(), 2);
  EXPECT_EQ(sensitive.Keys(0), "abc");  // lower case first
  EXPECT_EQ(sensitive.Keys(1), "ABC");

  // Duplicates are refused in sorted lists; an unsorted list takes the same key twice.
  TZDBStringList unsorted;
  unsorted.Add("x", nullptr);
  unsorted.Add("x", nullptr);
  EXPECT_EQ(unsorted.Count(), 2);

  // Turning case sensitivity off drops the later of keys now equal.
  int a = 0, b = 0;
  TZDBStringList folding;
  folding.SetSorted(true);
  folding.SetCaseSensitive(true);
  folding.Add("k", &a);
  folding.Add("K", &b);
  folding.SetCaseSensitive(false);
  ASSERT_EQ(folding.Count(), 1);
  // The object tells which entry survived. With case sensitivity on, k sorts before K, so K and
  // its &b are the later entry and are dropped.
  EXPECT_EQ(folding.Objects(0), &a);
}

TEST(TZDBStringListTest, ReverseAndMarkSorted) {
  TZDBStringList list;
  // An empty list has nothing to reverse but must still end up marked as sorted.
  list.ReverseAndMarkSorted();
  EXPECT_TRUE(list.Sorted());
  TZDBStringList abc;
  // The keys go in descending order, because the call reverses the list and then marks it, which
  // gives a sorted list only from this order.
  for (const char* k : {"c", "b", "a"}) abc.Add(k, nullptr);
  abc.ReverseAndMarkSorted();
  EXPECT_EQ(abc.Keys(0) + abc.Keys(1) + abc.Keys(2), "abc");
  abc.ReverseAndMarkSorted();  // already sorted: nothing moves
  EXPECT_EQ(abc.Keys(0), "a");
}

// The key order: a strict total order; symbols, digits, letters.
TEST(CompareKeysTest, OrderTable) {
  // Case breaks ties only: ABC comes before abd even in a case-sensitive comparison, since c
  // against d decides first. A lone b against B then puts the lower case first.
  const struct {
    const char* a;
    const char* b;
    bool case_sensitive;
    int sign;
  } kCases[] = {
      {"abc", "ABC", false, 0},       {"abc", "ABC", true, -1},
      {"ABC", "abd", true, -1},       {"a", "B", false, -1},
      {"b", "B", true, -1},           {"ab", "abc", false, -1},
      {"_x", "0x", false, -1},        {"9", "a", false, -1},
      {"faxes\\1218", "faxes1218", false, -1},
      {"faxes/12180001.APF", "faxes/12180002.APF", false, -1},
      {"Zeta", "alpha", false, 1},    {"", "", true, 0},
  };
  for (const auto& c : kCases) {
    const int r = CompareKeys(c.a, c.b, c.case_sensitive);
    // Reduced to -1, 0 or 1, so the test depends on the sign of the result and not on its size.
    const int sign = (r > 0) - (r < 0);
    EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign. An order without this property would make a
    // binary search depend on which side the key is passed.
    const int back = CompareKeys(c.b, c.a, c.case_sensitive);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(TIndexListTest, EmptyAndClearReleasesEveryEntry) {
  TIndexList list;
  // The entries are allocated here and never deleted by the test, so EmptyAndClear must free them
  // as well as drop them from the list.
  for (const char* k : {"a", "b", "c"}) list.Add(k, new TIndex{1, 2, 0});
  list.EmptyAndClear();
  EXPECT_EQ(list.Count(), 0);  // ASan reports any TIndex left behind
}

// ---- Buffered streams --------------------------------------------------------

TEST(BFStreamTest, BufferSizeFollowsTheFile) {
  std::vector<char> buf;
  // A size of 0 still gets a 1024-byte buffer, and 5000000 is cut to 524288, so the buffer stays
  // bounded however large the file is.
  EXPECT_EQ(AllocWorkBuffer(&buf, 0), 1024);
  EXPECT_EQ(AllocWorkBuffer(&buf, 5000000), 524288);
  ScratchDir dir;
  testing::WriteFile(dir.File("small"), std::string(10, 'x'));
  testing::WriteFile(dir.File("large"), std::string(1 << 20, 'x'));
  // BufferLimit is the last index of the buffer, one less than its size: 1023 for the 10-byte file
  // and 524287 for the 1 MiB file.
  EXPECT_EQ(TBFStream(DefaultFileSystem(), dir.File("small"), false, -1)
                .BufferLimit(),
            1023);
  EXPECT_EQ(TBFStream(DefaultFileSystem(), dir.File("large"), false, -1)
                .BufferLimit(),
            524287);
}

// Records straddling buffer ends are read whole; keys up to 255 characters;
// the end of the file and an unterminated key read as false.
TEST(BFStreamTest, RecordsRoundTripAcrossBufferEnds) {
  ScratchDir dir;
  const std::string path = dir.File("index");
  std::vector<std::string> keys;
  {
    TBFStream out(DefaultFileSystem(), path, true, 1024);
    for (int i = 0; i < 200; ++i) {
      // 37 shares no factor with 256, so the 200 keys have 200 different lengths. They include 0
      // at i = 0 and 255 at i = 83, and the uneven records drift across the 1024-byte buffer ends.
      keys.push_back(std::string(static_cast<std::size_t>(i * 37 % 256), 'a' + i % 26));
      out.WriteString(keys.back());
      out.WriteInteger(-i);
    }
    // Closed before the path is opened for reading, so that no record is still waiting in the
    // write buffer.
    out.Close();
  }
  TBFStream in(DefaultFileSystem(), path, false, 1024);
  for (int i = 0; i < 200; ++i) {
    std::string s;
    // No stored value is 1, so a read that reports success without setting v is caught, even for
    // the first record, whose value is 0.
    std::int32_t v = 1;
    ASSERT_TRUE(in.ReadString(&s)) << i;
    ASSERT_EQ(s, keys[i]);
    ASSERT_TRUE(in.ReadInteger(&v));
    ASSERT_EQ(v, -i);
  }
  std::string s = "unchanged";
  EXPECT_FALSE(in.ReadString(&s));
  EXPECT_EQ(s, "unchanged");
  std::int32_t v;
  EXPECT_FALSE(in.ReadInteger(&v));

  // 300 bytes with no zero among them: the reader meets neither a terminator nor a key within the
  // 255-character limit.
  testing::WriteFile(path, std::string(300, 'k'));
  TBFStream bad(DefaultFileSystem(), path, false, -1);
  EXPECT_FALSE(bad.ReadString(&s));
}

TEST(BFStreamTest, TempStreamReplacesOrCreatesItsTarget) {
  ScratchDir dir;
  for (bool existing : {true, false}) {
    const std::string target = dir.File(existing ? "old" : "new");
    if (existing) testing::WriteFile(target, "previous content");
    {
      TTempBFStream out(DefaultFileSystem(), target);
      out.WriteString("k");
      out.Commit();
    }
    // The length is given because the expected text contains a zero byte, the terminator that
    // WriteString adds after the key.
    EXPECT_EQ(testing::ReadFile(target), std::string("k\0", 2));
  }
}

// When the rename fails (as across file systems) the bytes are copied.
TEST(BFStreamTest, MoveOverFallsBackToCopying) {
  ScratchDir dir;
  testing::FaultFileSystem fs;
  const std::string target = dir.File("target");
  testing::WriteFile(target, "old");
  fs.Arm(testing::FaultFileSystem::Fault::kRename, "target");
  {
    TTempBFStream out(&fs, target);
    out.WriteString("new");
    out.Commit();
  }
  // One hit proves that the rename was tried and refused, so the new content can only have arrived
  // by the copy.
  EXPECT_EQ(fs.faults_hit(), 1);
  EXPECT_EQ(testing::ReadFile(target), std::string("new\0", 4));
  // Counts every entry in the work folder, so the temporary file must be gone after the copy, and
  // a leftover from elsewhere would fail here too.
  EXPECT_EQ(testing::WorkFileCount(), 0);
}

TEST(BFStreamTest, WorkFilesArePrivate) {
  const std::string name = UniqueTempName(DefaultFileSystem(), "ZDBX");
  ASSERT_FALSE(name.empty());
  const std::string folder = name.substr(0, name.rfind('/'));
  EXPECT_EQ(name.substr(folder.size() + 1, 3), "ZDB");
  namespace fs = std::filesystem;
  // The mask leaves just the nine read, write and execute bits, so a set-group or sticky bit on
  // the folder does not matter. The folder must be 0700 and the file 0600.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_EQ(fs::status(name).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string other = UniqueTempName(DefaultFileSystem(), "ZDB");
  EXPECT_NE(other, name);
  // The name comes with a file already created, as the permission check above shows, so the test
  // has to remove it.
  fs::remove(name);
  fs::remove(other);
}

TEST(BFStreamTest, TempDirectorySetting) {
  ScratchDir dir;
  // The setting is not tied to an object and stays in force for later tests until it is set again.
  // The trailing slash must be dropped from what TempDirectory returns.
  SetTempDirectory(dir.path() + "/");
  EXPECT_TRUE(TempFolderUsable());
  EXPECT_EQ(TempDirectory(), dir.path());
  const std::string name = UniqueTempName(DefaultFileSystem(), "ZDB");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(name.rfind(dir.path() + "/zdb-", 0), 0u) << name;
  std::filesystem::remove(name);
  SetTempDirectory(dir.File("missing"));
  EXPECT_FALSE(TempFolderUsable());
  SetTempDirectory("");
  EXPECT_FALSE(TempFolderUsable());
}

// ---- Item cache ----------------------------------------------------------------

TEST(TCacheListTest, BudgetCountersAndHitRate) {
  TCacheList cache;
  cache.Store(std::string(65535, 'a'), "fits");
  EXPECT_EQ(cache.Count(), 1);
  // The refused value neither pushes out the one already held nor counts as an access.
  cache.Store(std::string(65536, 'b'), "too big");
  EXPECT_EQ(cache.Count(), 1);
  EXPECT_EQ(cache.Accesses(), 1);
  std::string out;
  int at = 0;
  ASSERT_TRUE(cache.Find("fits", &at));
  cache.Fetch(&out, at);
  EXPECT_EQ(out.size(), 65535u);
  // One store and one fetch make two accesses with one hit, hence 50. The Find in between is not
  // counted.
  EXPECT_EQ(cache.Frequency(), 50);
  cache.Store("x", "fits");  // duplicate key: old copy stays, no count
  EXPECT_EQ(cache.UsedBytes(), 65535);
  EXPECT_EQ(cache.Accesses(), 2);
  cache.ResetCounters();
  EXPECT_EQ(cache.Frequency(), 0);
  cache.SetBudget(0);
  EXPECT_EQ(cache.Count(), 0);
  // Even a value of no bytes is refused here, which agrees with a rule that a value must be
  // smaller than the budget, not equal to it.
  cache.Store("", "empty");  // nothing fits a budget of 0
  EXPECT_EQ(cache.Count(), 0);
}

TEST(TCacheListTest, EvictsLeastRecentlyUsedFirst) {
  TCacheList cache;
  cache.SetBudget(100);
  cache.Store(std::string(40, '1'), "one");
  cache.Store(std::string(40, '2'), "two");
  int at = 0;
  std::string out;
  ASSERT_TRUE(cache.Find("one", &at));
  cache.Fetch(&out, at);  // "one" is now more recent than "two"
  // 40 + 40 + 60 is 140, over the budget of 100. Dropping "two" brings it to exactly 100, which is
  // allowed, so "one" stays.
  cache.Store(std::string(60, '3'), "three");
  EXPECT_TRUE(cache.Find("one", &at));
  EXPECT_FALSE(cache.Find("two", &at));
  EXPECT_EQ(cache.UsedBytes(), 100);
  cache.Store(std::string(99, '4'), "four");  // evicts everything
  EXPECT_EQ(cache.Count(), 1);
  EXPECT_EQ(cache.UsedBytes(), 99);
  // Rounding: 1 hit of 3 accesses is 33; 1 of 8 is 12.5, rounded to 12.
  TCacheList r;
  r.Store("a", "a");
  r.Store("b", "b");
  ASSERT_TRUE(r.Find("a", &at));
  r.Fetch(&out, at);
  EXPECT_EQ(r.Frequency(), 33);
  // Five more stores raise the accesses from 3 to 8 while the hits stay at 1.
  for (const char* k : {"c", "d", "e", "f", "g"}) r.Store("v", k);
  EXPECT_EQ(r.Frequency(), 12);
}

}  // namespace
}  // namespace store

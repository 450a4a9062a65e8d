// Navigation, Bof and Eof with and without a filter, edit states, the event
// order of Insert, Post and Delete, warnings and the navigator's buttons.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "store/zdb.h"
#include "tests/store/store_test_util.h"

namespace store {
namespace {

using testing::ScratchDir;

// One row of the matrix: the store's content and settings, the moves to make, and the flags,
// current key and event counts expected after the last move.
struct NavCase {
  const char* name;
  // Added in this order, each string serving as both key and content. Unsorted rows such as b0,
  // a1, a2, b1 put failing items on both sides of the matches.
  std::vector<std::string> keys;
  // A colon anywhere in the text makes the test switch on grep matching, as in the last row.
  const char* filter;
  bool aggressive;
  const char* moves;  // F first, L last, N next, P prev
  bool bof;
  bool eof;
  const char* key;
  // Counted over the whole string of moves: FNN on three items gives 3, while LN gives 1 because
  // Next from the last item goes nowhere.
  int navigates;
  int no_data;
  int out_of_bounds;
};

// The navigation matrix. Warnings are handled, so the flags show how each
// move ends when the warning returns.
const NavCase kNavCases[] = {
    {"one item first", {"a"}, "", false, "F", true, true, "a", 1, 0, 0},
    {"one item next past end", {"a"}, "", false, "FN", true, true, "a", 1, 0, 0},
    {"one item prev before start", {"a"}, "", false, "FP", true, true, "a", 1, 0, 0},
    {"middle", {"a", "b", "c"}, "", false, "FN", false, false, "b", 2, 0, 0},
    {"onto the last sets eof", {"a", "b", "c"}, "", false, "FNN", false, true, "c", 3, 0, 0},
    {"next from last stays", {"a", "b", "c"}, "", false, "LN", false, true, "c", 1, 0, 0},
    {"prev at first", {"a", "b", "c"}, "", false, "FP", true, false, "a", 1, 0, 0},
    {"last then prev", {"a", "b", "c"}, "", false, "LP", false, false, "b", 2, 0, 0},
    {"empty first", {}, "", false, "F", false, false, "", 0, 1, 0},
    {"empty last", {}, "", false, "L", false, false, "", 0, 1, 0},
    {"empty next", {}, "", false, "N", false, false, "", 0, 0, 0},
    {"empty next filtered", {}, "x", false, "N", false, true, "", 0, 0, 0},
    {"empty first filtered", {}, "x", false, "F", true, false, "", 0, 1, 0},
    {"filter first", {"a1", "a2", "a3", "b1"}, "a>", false, "F", true, false, "a1", 1, 0, 0},
    {"filter onto last match", {"a1", "a2", "a3", "b1"}, "a>", false, "FNN", false, false, "a3", 3, 0, 0},
    {"filter past last match", {"a1", "a2", "a3", "b1"}, "a>", false, "FNNN", false, true, "a3", 3, 0, 0},
    {"filter skips", {"a1", "b1", "a2"}, "a>", false, "FN", false, false, "a2", 2, 0, 0},
    {"aggressive onto last match", {"a1", "a2", "a3", "b1"}, "a>", true, "FNN", false, true, "a3", 3, 0, 0},
    {"aggressive last", {"b0", "a1", "a2", "b1"}, "a>", true, "L", false, true, "a2", 1, 0, 0},
    {"aggressive back to first", {"b0", "a1", "a2", "b1"}, "a>", true, "LP", true, false, "a1", 2, 0, 0},
    {"no key passes first", {"a", "b"}, "<zz>", false, "F", true, false, "a", 0, 0, 1},
    {"no key passes last", {"a", "b"}, "<zz>", false, "L", false, true, "a", 0, 0, 1},
    {"no key passes next", {"a", "b"}, "<zz>", false, "N", false, true, "a", 0, 0, 0},
    {"no key passes prev", {"a", "b"}, "<zz>", false, "P", true, false, "a", 0, 0, 0},
    {"grep filter", {"a1", "bx", "c2"}, ":d$", false, "FN", false, false, "c2", 2, 0, 0},
};

// Holds no state of its own; it exists to give TEST_P its parameter type.
class NavigationTest : public ::testing::TestWithParam<NavCase> {};

TEST_P(NavigationTest, Matrix) {
  const NavCase& c = GetParam();
  ScratchDir dir;
  TZDB db;
  db.SetFileName(dir.File("nav.zdb"));
  for (const std::string& k : c.keys) db.AddItem(k, k);
  // Adding items may move the current position, so each row starts from the first item. This comes
  // before the filter is set, so the start does not depend on what the filter passes.
  if (!c.keys.empty()) db.GoToIndex(0);
  db.SetUseGrepMatch(std::string(c.filter).find(':') != std::string::npos);
  db.SetFilter(c.filter);
  db.SetAggressiveUpdate(c.aggressive);
  // The handlers are attached after the setup, so the counts cover the moves and not the AddItem
  // and GoToIndex calls above.
  int navigates = 0, no_data = 0, out_of_bounds = 0;
  db.OnNavigate = [&](TZDB&) { ++navigates; };
  db.WarnNoData = [&](TZDB&) { ++no_data; };
  db.WarnOutOfBounds = [&](TZDB&) { ++out_of_bounds; };
  // The flags are read after the loop, so they reflect the last move, while the counters add up
  // over all of them.
  for (const char* m = c.moves; *m != '\0'; ++m) {
    switch (*m) {
      case 'F': db.First(); break;
      case 'L': db.Last(); break;
      case 'N': db.Next(); break;
      case 'P': db.Prev(); break;
    }
  }
  EXPECT_EQ(db.Bof(), c.bof);
  EXPECT_EQ(db.Eof(), c.eof);
  EXPECT_EQ(db.Key(), c.key);
  EXPECT_EQ(navigates, c.navigates);
  EXPECT_EQ(no_data, c.no_data);
  EXPECT_EQ(out_of_bounds, c.out_of_bounds);
}

// Google Test accepts only letters, digits and underscores in these names, so "one item first"
// becomes one_item_first. Row names must stay distinct after this replacement.
INSTANTIATE_TEST_SUITE_P(Moves, NavigationTest, ::testing::ValuesIn(kNavCases),
                         [](const auto& param_info) {
                           std::string n = param_info.param.name;
                           for (char& ch : n) {
                             // isalnum is undefined for negative values other than EOF, which a
                             // plain char may hold, hence the cast.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// With no handler attached, each warning turns into an exception of its own type.
TEST(NavigationWarningTest, UnhandledWarningsRaiseTheirErrors) {
  ScratchDir dir;
  TZDB db;
  db.SetFileName(dir.File("w.zdb"));
  try {
    db.First();
    FAIL();
  } catch (const EZDBNoData& e) {
    EXPECT_EQ(e.what(), "File " + db.FileName() + " is empty");
  }
  // In the matrix the row "empty first" ends with Bof false, because its handler returns and the
  // move runs on. Here the exception leaves the move early, so the flag keeps its first value.
  EXPECT_TRUE(db.Bof());  // the flags as the move set them first
  db.AddItem("a", "a");
  try {
    // The store holds one item, so 0 is its one valid index.
    db.GoToIndex(5);
    FAIL();
  } catch (const EZDBOutOfBounds& e) {
    EXPECT_STREQ(e.what(), "The list index is out of bounds");
  }
  db.SetReadOnly(true);
  try {
    db.AddItem("b", "b");
    FAIL();
  } catch (const EZDBReadOnly& e) {
    EXPECT_EQ(e.what(), db.FileName() + " is marked as read-only");
  }
  // A filter that the current key fails leaves it current until a move.
  db.SetFilter("zz");
  EXPECT_EQ(db.Key(), "a");
}

// A store whose overridable operations log themselves, as the record item
// does in its overrides.
class LoggingStore : public TZDB {
 public:
  // The log belongs to the caller and must outlive the store. Attaching handlers to the two
  // warnings also keeps them from throwing, so a refused Delete runs to its end and its later
  // events can be seen.
  explicit LoggingStore(std::vector<std::string>* log) : log_(log) {
    for (auto [event, name] :
         std::initializer_list<std::pair<TNotifyEvent*, const char*>>{
             {&BeforeInsert, "BeforeInsert"}, {&AfterInsert, "AfterInsert"},
             {&BeforePost, "BeforePost"},     {&AfterPost, "AfterPost"},
             {&BeforeDelete, "BeforeDelete"}, {&AfterDelete, "AfterDelete"},
             {&OnDeleted, "Deleted"},         {&OnNavigate, "Navigate"},
             {&WarnNoData, "WarnNoData"},     {&WarnReadOnly, "WarnReadOnly"}}) {
      *event = [log, name = std::string(name)](TZDB&) { log->push_back(name); };
    }
  }
  // Logs before it can throw, so a refused insert still shows that the operation was reached.
  void DoInsert() override {
    log_->push_back("DoInsert");
    if (fail_insert) throw EZDBError("refused");
    TZDB::DoInsert();
  }
  void DoPost() override {
    log_->push_back("DoPost");
    TZDB::DoPost();
  }
  // The entry is written before the base class runs, so the events that the deletion itself raises
  // come after it in the log.
  void DeleteItem() override {
    log_->push_back("DeleteItem");
    TZDB::DeleteItem();
  }
  bool fail_insert = false;

 private:
  std::vector<std::string>* log_;
};

// A failed insert stops the sequence before AfterInsert. A Delete refused with a handled warning
// still reaches AfterDelete, but without Deleted.
TEST(EditStateTest, EventOrder) {
  using Log = std::vector<std::string>;
  const struct {
    const char* name;
    int items;
    bool read_only;
    bool fail_insert;
    char op;
    Log want;
  } kCases[] = {
      {"insert", 0, false, false, 'I', {"BeforeInsert", "DoInsert", "AfterInsert"}},
      {"insert fails", 0, false, true, 'I', {"BeforeInsert", "DoInsert"}},
      {"post", 0, false, false, 'P', {"BeforePost", "DoPost", "AfterPost"}},
      {"delete later item", 2, false, false, 'D',
       {"BeforeDelete", "DeleteItem", "Navigate", "Deleted", "AfterDelete"}},
      {"delete empty", 0, false, false, 'D',
       {"BeforeDelete", "DeleteItem", "WarnNoData", "AfterDelete"}},
      {"delete read-only", 1, true, false, 'D',
       {"BeforeDelete", "DeleteItem", "WarnReadOnly", "AfterDelete"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Log log;
    LoggingStore db(&log);
    db.SetFileName(dir.File("e.zdb"));
    for (int i = 0; i < c.items; ++i) db.AddItem("x", std::to_string(i));
    // Set after the items are added, because a read-only store refuses AddItem.
    db.SetReadOnly(c.read_only);
    db.fail_insert = c.fail_insert;
    // Discards whatever the setup logged, so the comparison starts with the operation under test.
    log.clear();
    try {
      switch (c.op) {
        case 'I': db.Insert(); break;
        case 'P': db.Post(); break;
        case 'D': db.Delete(); break;
      }
    } catch (const EZDBError&) {
      // Only the row that asks for a failing insert may throw; an exception in any other row is an
      // error.
      EXPECT_TRUE(c.fail_insert);
    }
    EXPECT_EQ(log, c.want);
  }
}

TEST(EditStateTest, StatesAndAutoEdit) {
  TZDB db;  // the edit states need no file
  db.Insert();
  EXPECT_TRUE(db.Inserting());
  db.DoEdit();
  EXPECT_TRUE(db.Editing());
  db.Post();
  EXPECT_FALSE(db.Inserting());
  EXPECT_FALSE(db.Editing());
  // With AutoEdit on, Post ends the insert but leaves the store editing, where the first Post
  // above cleared both states. DoCancel must leave it editing as well.
  db.SetAutoEdit(true);
  db.Insert();
  db.DoEdit();
  db.Post();
  EXPECT_FALSE(db.Inserting());
  EXPECT_TRUE(db.Editing());
  db.DoCancel();
  EXPECT_TRUE(db.Editing());
}

TEST(NavigatorTest, ButtonsFollowTheStore) {
  ScratchDir dir;
  TZDB db;
  TZDBNavigator nav;
  db.SetLinkedNavigator(&nav);
  // Reads the navigator afresh at each call, one digit per button, so a mismatch shows the whole
  // row at once.
  auto buttons = [&] {
    std::string s;
    for (bool b : nav.Enabled) s += b ? '1' : '0';
    return s;
  };
  // Order: First Prev Next Last Insert Delete Edit Post Cancel Refresh.
  EXPECT_EQ(buttons(), "0000000000");  // no file
  db.SetFileName(dir.File("n.zdb"));
  EXPECT_EQ(buttons(), "1111100001");  // empty store
  db.AddItem("a", "a");
  db.AddItem("b", "b");
  db.First();
  // At the first of two items First and Prev are off, while Next, Last, Insert, Delete and Edit
  // are on.
  EXPECT_EQ(buttons(), "0011111001");
  db.Insert();
  // During an insert, Insert and Edit give way to Post and Cancel.
  EXPECT_EQ(buttons(), "0011010111");
  db.Post();
  db.SetReadOnly(true);
  // Read-only turns off Insert, Delete and Edit but leaves moving and Refresh available.
  EXPECT_EQ(buttons(), "0011000001");
  // The navigator is declared after the store and so is destroyed before it. Announcing its
  // removal makes the store drop its pointer.
  db.Notification(&nav, opRemove);
  EXPECT_EQ(db.LinkedNavigator(), nullptr);
}

}  // namespace
}  // namespace store

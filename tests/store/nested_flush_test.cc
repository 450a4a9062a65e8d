// Flushes nested inside a flush or a close of the same store. The progress
// reports of both let the application process its messages, and its
// handlers post a record and flush (the record of a received fax): that
// record must be in the container once the outer call returns, and the
// container must stay whole, whatever the size of the index.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "store/zdb.h"
#include "tests/store/store_test_util.h"

namespace store {
namespace {

using testing::ScratchDir;

std::string KeyOf(int i) {
  char key[32];
  std::snprintf(key, sizeof key, "faxes/%08d.APF", i);
  return key;
}

// Opens the container as it is on disk, read-only, and checks that it holds
// exactly the `items` numbered records, "pending" and "late", each with its
// own bytes.
void ExpectAllRecords(const std::string& path, int items) {
  TZDB db;
  db.SetReadOnly(true);
  db.SetFileName(path);
  EXPECT_EQ(db.Count(), items + 2);
  std::vector<std::string> keys = {"pending", "late"};
  for (int i = 0; i < items; ++i) keys.push_back(KeyOf(i));
  int lost = 0;
  std::string item;
  for (const std::string& key : keys) {
    if (!db.FindKey(key)) {
      ++lost;
      continue;
    }
    db.GetItem(&item);
    if (item != key) ++lost;
  }
  EXPECT_EQ(lost, 0) << "records missing or damaged";
  EXPECT_TRUE(db.FindKey("late"));
}

TEST(NestedFlushTest, RecordPostedAndFlushedByAHandlerIsKept) {
  const struct {
    const char* name;
    bool outer_close;  // the handler runs inside a close, else a flush
    int items;
    int nest_at;       // the handler's turn at which it posts and flushes
  } kCases[] = {
      {"flush in flush, small index", false, 5, 2},
      // 3,000 entries are about 93 KB of index, several times the 32 KB
      // buffer the index used to be written through; the handler runs when
      // most of it has been written.
      {"flush in flush, large index", false, 3000, 8},
      {"flush in close, small index", true, 5, 2},
      {"flush in close, large index", true, 3000, 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.File("sque.zdb");
    {
      TZDB db;
      db.SetFileName(path);
      for (int i = 0; i < c.items; ++i) db.AddItem(KeyOf(i), KeyOf(i));
      db.FlushIndex();
      db.AddItem("pending", "pending");
      int turns = 0;
      db.ProcessMessages = [&] {
        if (turns++ == c.nest_at) {
          db.AddItem("late", "late");
          db.FlushIndex();
        }
      };
      if (c.outer_close) {
        db.SetFileName("");
      } else {
        db.FlushIndex();
        EXPECT_FALSE(db.IndexDirty());
        ExpectAllRecords(path, c.items);  // the container the flush left
      }
      ASSERT_GT(turns, c.nest_at) << "the handler never ran";
      db.ProcessMessages = nullptr;
    }
    ExpectAllRecords(path, c.items);  // and after closing
  }
}

// A handler that closes the store inside its flush or its close ends the
// file; the outer call then has nothing left to write and must not touch it.
TEST(NestedFlushTest, CloseInsideFlushOrCloseEndsTheFile) {
  for (bool outer_close : {false, true}) {
    SCOPED_TRACE(outer_close ? "close in close" : "close in flush");
    ScratchDir dir;
    const std::string path = dir.File("sque.zdb");
    TZDB db;
    db.SetFileName(path);
    for (int i = 0; i < 5; ++i) db.AddItem(KeyOf(i), KeyOf(i));
    db.AddItem("pending", "pending");
    bool closed = false;
    db.ProcessMessages = [&] {
      if (!closed) {
        closed = true;
        db.AddItem("late", "late");
        db.SetFileName("");
      }
    };
    if (outer_close) {
      db.CloseAndReset();
    } else {
      db.FlushIndex();
    }
    EXPECT_TRUE(closed);
    EXPECT_FALSE(db.FileAssigned());
    db.ProcessMessages = nullptr;
    ExpectAllRecords(path, 5);
  }
}

}  // namespace
}  // namespace store

#include "store/zdb_item.h"

#include <gtest/gtest.h>

#include <string>

#include "store/lzrw1kh.h"
#include "store/zdbu.h"
#include "tests/storex/store_fixture.h"

namespace store {
namespace {

using test::CheckField;
using test::ContainerBuilder;
using test::Le32;
using test::TempFolder;
using test::TextField;

// A file system that can be told to fail every write, so that a failing
// store operation can be shown to lose nothing.
class FailingWrites : public FileSystem {
 public:
  bool fail = false;

  int Open(const std::string& path, bool write, std::unique_ptr<File>* file) override {
    const int r = base_->Open(path, write, file);
    if (r == 0) *file = std::make_unique<Wrapped>(std::move(*file), this);
    return r;
  }
  int CreateNew(const std::string& path, unsigned mode, std::unique_ptr<File>* file) override {
    const int r = base_->CreateNew(path, mode, file);
    if (r == 0) *file = std::make_unique<Wrapped>(std::move(*file), this);
    return r;
  }
  int CreateOrTruncate(const std::string& path, std::unique_ptr<File>* file) override {
    const int r = base_->CreateOrTruncate(path, file);
    if (r == 0) *file = std::make_unique<Wrapped>(std::move(*file), this);
    return r;
  }
  int Rename(const std::string& a, const std::string& b) override { return base_->Rename(a, b); }
  int Remove(const std::string& p) override { return base_->Remove(p); }
  int SyncDir(const std::string& d) override { return base_->SyncDir(d); }
  int Stat(const std::string& p, FileInfo* i) override { return base_->Stat(p, i); }
  int Chmod(const std::string& p, unsigned m) override { return base_->Chmod(p, m); }
  int MakePrivateDir(const std::string& pre, std::string* p) override { return base_->MakePrivateDir(pre, p); }
  int RemoveDir(const std::string& p) override { return base_->RemoveDir(p); }

 private:
  class Wrapped : public File {
   public:
    Wrapped(std::unique_ptr<File> f, FailingWrites* fs) : f_(std::move(f)), fs_(fs) {}
    int ReadAt(std::int64_t pos, void* buf, std::size_t n, std::size_t* got) override {
      return f_->ReadAt(pos, buf, n, got);
    }
    int WriteAt(std::int64_t pos, const void* buf, std::size_t n) override {
      return fs_->fail ? -101 : f_->WriteAt(pos, buf, n);
    }
    std::int64_t Size() override { return f_->Size(); }
    int Sync() override { return f_->Sync(); }
    int Close() override { return f_->Close(); }

   private:
    std::unique_ptr<File> f_;
    FailingWrites* fs_;
  };
  FileSystem* base_ = DefaultFileSystem();
};

class ZdbItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    item_.AddField("name", 6);
    item_.AddField("status", 6);
    item_.OnKey = [this](TZDB&, TKey& key) { key = item_.Field(0).stream; };
    item_.SetFileName(dir_.File("items.zdb"));
  }
  // Inserts a record with the given field bytes.
  void Put(const std::string& name, const std::string& status) {
    item_.Insert();
    item_.Field(0).stream = name;
    item_.Field(1).stream = status;
    item_.Post();
  }
  std::string Raw() {
    std::string bytes;
    item_.GetItem(&bytes);
    return bytes;
  }

  TempFolder dir_;
  TZDBItem item_;
};

TEST_F(ZdbItemTest, ItemLayoutIsLengthPrefixedFields) {
  Put("fax1", "Q");
  EXPECT_EQ(Raw(), Le32(4) + "fax1" + Le32(1) + "Q");
  // Empty fields are a zero length each (the key is the empty name here).
  Put("", "");
  ASSERT_TRUE(item_.FindKey(""));
  EXPECT_EQ(Raw(), std::string(8, '\0'));

  // A record item with no fields stores empty items.
  TZDBItem bare;
  bare.OnKey = [](TZDB&, TKey& key) { key = "k"; };
  bare.SetFileName(dir_.File("bare.zdb"));
  bare.Insert();
  bare.Post();
  ASSERT_EQ(bare.Count(), 1);
  std::string bytes = "x";
  bare.GetItem(&bytes);
  EXPECT_EQ(bytes, "");
  bare.First();  // fetching changes nothing
}

TEST_F(ZdbItemTest, MovesFillTheFields) {
  Put("a", "1");
  Put("b", "2");
  Put("c", "3");
  item_.First();
  EXPECT_EQ(item_.Field(0).stream, "a");
  item_.Next();
  EXPECT_EQ(item_.Field(1).stream, "2");
  item_.Last();
  EXPECT_EQ(item_.Field(0).stream, "c");
  item_.Prev();
  EXPECT_EQ(item_.Field(0).stream, "b");
  // Delete makes the previous record current and loads it; deleting the
  // last one clears the fields.
  item_.Delete();
  EXPECT_EQ(item_.Field(0).stream, "a");
  item_.Delete();
  item_.Delete();
  EXPECT_EQ(item_.Count(), 0);
  EXPECT_EQ(item_.Field(0).stream, "");

  // In a file without items the fields keep their contents.
  item_.WarnNoData = [](TZDB&) {};
  item_.Field(0).stream = "kept";
  item_.First();
  item_.Next();
  EXPECT_EQ(item_.Field(0).stream, "kept");
}

TEST_F(ZdbItemTest, PostStoresOnlyWhileEditingOrInserting) {
  Put("a", "1");
  item_.Field(1).stream = "changed";
  item_.Post();  // neither editing nor inserting
  item_.Refresh();
  EXPECT_EQ(item_.Field(1).stream, "1");
  EXPECT_FALSE(item_.Editing() || item_.Inserting());
}

TEST_F(ZdbItemTest, PostWithoutKeyHandlerRaisesAndKeepsTheEditState) {
  item_.OnKey = nullptr;
  item_.Insert();
  item_.Field(0).stream = "a";
  try {
    item_.Post();
    FAIL() << "no exception";
  } catch (const EZDBKeyError& e) {
    EXPECT_STREQ(e.what(), "Cannot store data unless an OnKey handler is assigned");
  }
  EXPECT_EQ(item_.Count(), 0);
  EXPECT_TRUE(item_.Inserting());
  item_.OnKey = [this](TZDB&, TKey& key) { key = item_.Field(0).stream; };
  item_.Post();
  EXPECT_EQ(item_.Count(), 1);
}

TEST_F(ZdbItemTest, PostUnderExistingAndNewKeys) {
  Put("a", "1");
  Put("b", "2");
  // Inserting under an existing key replaces that record.
  Put("a", "replaced");
  EXPECT_EQ(item_.Count(), 2);
  ASSERT_TRUE(item_.FindKey("a"));
  item_.Refresh();
  EXPECT_EQ(item_.Field(1).stream, "replaced");

  // Editing under an unchanged key changes in place.
  item_.DoEdit();
  item_.Field(1).stream = "edited";
  item_.Post();
  ASSERT_TRUE(item_.FindKey("a"));
  item_.Refresh();
  EXPECT_EQ(item_.Field(1).stream, "edited");

  // Editing under a new key moves the record; the new one is current.
  item_.DoEdit();
  item_.Field(0).stream = "0moved";
  item_.Post();
  EXPECT_EQ(item_.Count(), 2);
  EXPECT_FALSE(item_.FindKey("a"));
  EXPECT_EQ(item_.Key(), "0moved");  // the failed FindKey did not move
  ASSERT_TRUE(item_.FindKey("0moved"));
  item_.Refresh();
  EXPECT_EQ(item_.Field(1).stream, "edited");

  // Editing under the key of another record replaces that one.
  item_.DoEdit();
  item_.Field(0).stream = "b";
  item_.Post();
  EXPECT_EQ(item_.Count(), 2);
  ASSERT_TRUE(item_.FindKey("0moved"));
  ASSERT_TRUE(item_.FindKey("b"));
  item_.Refresh();
  EXPECT_EQ(item_.Field(1).stream, "edited");
}

TEST_F(ZdbItemTest, MoveThatLandsAfterTheOldKeyLeavesTheNewRecordCurrent) {
  Put("a", "1");
  Put("m", "2");
  ASSERT_TRUE(item_.FindKey("a"));
  item_.DoEdit();
  item_.Field(0).stream = "z";
  item_.Post();
  EXPECT_EQ(item_.Count(), 2);
  EXPECT_EQ(item_.Key(), "z");
  item_.First();
  EXPECT_EQ(item_.Key(), "m");
}

TEST(ZdbItemFaultTest, FailedMoveToANewKeyKeepsTheOldRecord) {
  TempFolder dir;
  FailingWrites fs;
  TZDBItem item(&fs);
  item.AddField("name", 6);
  item.AddField("status", 6);
  item.OnKey = [&](TZDB&, TKey& key) { key = item.Field(0).stream; };
  item.SetFileName(dir.File("moves.zdb"));
  item.Insert();
  item.Field(0).stream = "old";
  item.Field(1).stream = "precious";
  item.Post();

  item.DoEdit();
  item.Field(0).stream = "new";
  fs.fail = true;
  EXPECT_ANY_THROW(item.Post());
  fs.fail = false;
  EXPECT_EQ(item.Count(), 1);
  EXPECT_FALSE(item.FindKey("new"));
  ASSERT_TRUE(item.FindKey("old"));
  item.Refresh();
  EXPECT_EQ(item.Field(1).stream, "precious");
}

TEST_F(ZdbItemTest, ShortAndLongItems) {
  // Extra bytes beyond the last field are ignored.
  Put("a", "1");
  item_.ChangeItem(Le32(1) + "a" + Le32(1) + "1" + "trailing");
  item_.Refresh();
  EXPECT_EQ(item_.Field(0).stream, "a");
  EXPECT_EQ(item_.Field(1).stream, "1");

  // A record written with fewer fields fails with the stream read error;
  // the fields read so far hold the new bytes, the failing one what could
  // be read.
  item_.ChangeItem(Le32(2) + "xy" + Le32(5) + "ab");
  EXPECT_THROW(item_.Refresh(), EReadError);
  EXPECT_EQ(item_.Field(0).stream, "xy");
  EXPECT_EQ(item_.Field(1).stream, "ab");
  item_.ChangeItem(Le32(2) + "xy");
  try {
    item_.Refresh();
    FAIL() << "no exception";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  EXPECT_EQ(item_.Field(1).stream, "");
}

// A file holding both compressed and plain items, built by hand: both read
// back; items written with compression on are stored compressed.
TEST(ZdbCompressionTest, FileWithCompressedAndPlainItems) {
  TempFolder dir;
  const std::string plain = TextField("faxes/12180001.APF") + TextField("Q");
  const std::string big = TextField(std::string(50000, 'x') + "end") + TextField("Q");
  const std::string path = dir.File("mixed.zdb");
  test::WriteFile(path, ContainerBuilder()
                            .Add("a", plain, test::kPlain)
                            .Add("b", CompressItem(big), test::kCompressed)
                            .Build());
  {
    TZDB db;
    db.SetFileName(path);
    ASSERT_EQ(db.Count(), 2);
    std::string bytes;
    db.First();
    EXPECT_FALSE(db.IsCompressed(0));
    db.GetItem(&bytes);
    EXPECT_EQ(bytes, plain);
    db.Next();
    EXPECT_TRUE(db.IsCompressed(1));
    db.GetItem(&bytes);
    EXPECT_EQ(bytes, big);

    db.SetCompression(true);
    db.AddItem(big, "c");
    EXPECT_TRUE(db.IsCompressed(db.ItemIndex()));
    db.SetFileName("");
  }
  TZDB db;
  db.SetFileName(path);
  ASSERT_EQ(db.Count(), 3);
  ASSERT_TRUE(db.FindKey("c"));
  EXPECT_TRUE(db.IsCompressed(2));
  std::string bytes;
  db.GetItem(&bytes);
  EXPECT_EQ(bytes, big);
  ASSERT_TRUE(db.FindKey("a"));
  db.GetItem(&bytes);
  EXPECT_EQ(bytes, plain);
}

// A damaged compressed item is refused with the store's error, not read
// out of bounds.
TEST(ZdbCompressionTest, DamagedCompressedItemIsRefused) {
  TempFolder dir;
  const std::string path = dir.File("damaged.zdb");
  test::WriteFile(path, ContainerBuilder()
                            .Add("a", std::string("\x05\x00\x40\x80\x00\x00\x10", 7), test::kCompressed)
                            .Build());
  TZDB db;
  db.SetFileName(path);
  ASSERT_EQ(db.Count(), 1);
  std::string bytes;
  EXPECT_THROW(db.GetItem(&bytes), EZDBIndexError);
}

// A protected container made by hand opens with the right password, is
// refused with a wrong one and is written back identical.
TEST(ZdbPasswordTest, ProtectedContainer) {
  TempFolder dir;
  const std::string path = dir.File("secret.zdb");
  // The data part is longer than one cipher chunk (524,288 bytes), so the
  // key stream restarts inside it.
  const std::string big(600000, 'p');
  const std::string fixture = ContainerBuilder()
                                  .Add("a", "first item", test::kPlain)
                                  .Add("b", big, test::kPlain)
                                  .Build("Zylo secret");
  test::WriteFile(path, fixture);

  for (const char* wrong : {"", "zylo secret", "Zylo secret "}) {
    TZDB db;
    if (*wrong) db.OnDemandPassword = [&](TZDB&, TPassword& pw) { pw = wrong; };
    try {
      db.SetFileName(path);
      FAIL() << "opened with '" << wrong << "'";
    } catch (const EZDBInvalidPW& e) {
      EXPECT_STREQ(e.what(), "The password you have provided is invalid");
    }
    EXPECT_EQ(db.FileName(), "");
  }
  EXPECT_EQ(test::ReadFile(path), fixture);

  int asked = 0;
  TZDB db;
  db.OnDemandPassword = [&](TZDB&, TPassword& pw) {
    ++asked;
    pw = "Zylo secret";
  };
  db.SetFileName(path);
  ASSERT_EQ(db.Count(), 2);
  std::string bytes;
  db.First();
  db.GetItem(&bytes);
  EXPECT_EQ(bytes, "first item");
  db.Next();
  db.GetItem(&bytes);
  EXPECT_EQ(bytes, big);
  db.SetFileName("");
  EXPECT_EQ(test::ReadFile(path), fixture);
  // The next open of a protected file asks again.
  db.SetFileName(path);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(db.Count(), 2);
}

}  // namespace
}  // namespace store

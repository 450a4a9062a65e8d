// Durability: faults while the container is written leave the previous
// container whole and the store open; a process killed at any moment
// leaves a container holding every record flushed before.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "store/bfstream.h"
#include "store/zdb.h"
#include "tests/store/store_test_util.h"

namespace store {
namespace {

using testing::FaultFileSystem;
using testing::ScratchDir;
using Fault = FaultFileSystem::Fault;

std::string Payload(int i) {
  return "record " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '#');
}
std::string KeyOf(int i) { return "faxes/" + std::to_string(12180000 + i) + ".APF"; }

// Opens `path` read-only and checks that records 0..n-1 are all there.
void ExpectRecords(const std::string& path, int n) {
  TZDB db;
  db.SetReadOnly(true);
  db.SetFileName(path);
  EXPECT_GE(db.Count(), n);
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(db.FindKey(KeyOf(i))) << i;
    std::string item;
    db.GetItem(&item);
    ASSERT_EQ(item, Payload(i));
  }
}

int LeftoverTempFiles(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().string().find(".ZDD") != std::string::npos) ++n;
  }
  return n;
}

struct FaultCase {
  const char* name;
  Fault fault;
  const char* match;
  bool closing_only = false;  // flushing writes nothing there
};

const FaultCase kFaults[] = {
    {"short write", Fault::kShortWrite, ".ZDD"},
    {"disk full", Fault::kDiskFull, ".ZDD"},
    {"failing rename", Fault::kRename, "vIn.zdb"},
    {"failing sync", Fault::kSync, ".ZDD"},
    {"index work file write fails", Fault::kDiskFull, "/zdb-", true},
};

TEST(DurabilityTest, FaultsDuringFlushAndCloseKeepTheOldContainer) {
  for (const FaultCase& c : kFaults) {
    for (bool closing : {false, true}) {
      if (c.closing_only && !closing) continue;
      SCOPED_TRACE(std::string(c.name) + (closing ? " on close" : " on flush"));
      ScratchDir dir;
      const std::string path = dir.File("vIn.zdb");
      FaultFileSystem fs;
      TZDB db(&fs);
      db.SetFileName(path);
      db.AddItem(Payload(0), KeyOf(0));
      db.FlushIndex();
      db.AddItem(Payload(1), KeyOf(1));
      fs.Arm(c.fault, c.match);
      if (closing) {
        EXPECT_THROW(db.SetFileName(""), EZDBFileError);
      } else {
        EXPECT_THROW(db.FlushIndex(), EZDBFileError);
      }
      EXPECT_GE(fs.faults_hit(), 1);
      fs.Disarm();
      // The store is still open with both records, the disk holds the first.
      EXPECT_TRUE(db.FileAssigned());
      EXPECT_EQ(db.FileName(), path);
      EXPECT_EQ(db.Count(), 2);
      ExpectRecords(path, 1);
      EXPECT_EQ(LeftoverTempFiles(dir.path()), 0);
      // Once the fault is gone the same call succeeds.
      if (closing) {
        db.SetFileName("");
      } else {
        db.FlushIndex();
      }
      ExpectRecords(path, 2);
      EXPECT_FALSE(testing::Exists(dir.File("1.vIn.zdb")));
    }
  }
}

// When the folder cannot be forced to disk after the rename, the new
// container is in place all the same and is not taken for another's.
TEST(DurabilityTest, FailedFolderSyncIsReportedButTheFileIsOurs) {
  ScratchDir dir;
  const std::string path = dir.File("vIn.zdb");
  FaultFileSystem fs;
  TZDB db(&fs);
  db.SetFileName(path);
  db.AddItem(Payload(0), KeyOf(0));
  fs.Arm(Fault::kSyncDir, dir.path());
  EXPECT_THROW(db.FlushIndex(), EZDBFileError);
  fs.Disarm();
  EXPECT_TRUE(db.IndexDirty());
  db.FlushIndex();
  db.SetFileName("");
  EXPECT_FALSE(testing::Exists(dir.File("1.vIn.zdb")));
  ExpectRecords(path, 1);
}

// With SaveOnClose off, closing keeps the container as it was last written
// whole, also after a flush that failed half-way: the records it holds are
// all there and it opens.
TEST(DurabilityTest, SaveOnCloseOffAfterAFailedFlushKeepsTheLastWholeContainer) {
  const FaultCase kFlushFaults[] = {
      {"index work file write fails", Fault::kDiskFull, "/zdb-"},
      {"container write fails", Fault::kDiskFull, ".ZDD"},
      {"failing rename", Fault::kRename, "vIn.zdb"},
  };
  for (const FaultCase& c : kFlushFaults) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.File("vIn.zdb");
    FaultFileSystem fs;
    {
      TZDB db(&fs);
      db.SetFileName(path);
      db.AddItem(Payload(0), KeyOf(0));
      db.FlushIndex();
      db.AddItem(Payload(1), KeyOf(1));
      fs.Arm(c.fault, c.match);
      try {
        db.FlushIndex();
      } catch (const EZDBFileError&) {
      }
      fs.Disarm();
      const std::string whole = testing::ReadFile(path);
      db.SetSaveOnClose(false);
      db.SetFileName("");
      EXPECT_EQ(testing::Hex(testing::ReadFile(path)), testing::Hex(whole));
    }
    ExpectRecords(path, 1);
  }
}

// A close that fails in the destructor cannot raise: it is reported on
// standard error with the container's name and the error's text.
TEST(DurabilityTest, DestructorReportsAFailedClose) {
  ScratchDir dir;
  const std::string path = dir.File("vIn.zdb");
  // The work files stay behind with the unclosed file: keep them in here.
  const std::string work = dir.File("work");
  std::filesystem::create_directory(work);
  SetTempDirectory(work);
  FaultFileSystem fs;
  ::testing::internal::CaptureStderr();
  {
    TZDB db(&fs);
    db.SetFileName(path);
    db.AddItem(Payload(0), KeyOf(0));
    fs.Arm(Fault::kDiskFull, ".ZDD");
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(path), std::string::npos) << err;
  EXPECT_NE(err.find("The drive is full"), std::string::npos) << err;
  SetTempDirectory("");
}

// A child process that runs `body` and then waits to be killed; it is
// killed at the latest when this object goes.
class KilledChild {
 public:
  explicit KilledChild(const std::function<void()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      try {
        body();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        ::_exit(2);
      }
      const char ready = 1;
      if (::write(fds[1], &ready, 1) != 1) ::_exit(3);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char ready = 0;
    if (pid_ > 0 && ::read(fds[0], &ready, 1) != 1) Kill();  // body failed
    ::close(fds[0]);
  }
  ~KilledChild() { Kill(); }
  KilledChild(const KilledChild&) = delete;
  KilledChild& operator=(const KilledChild&) = delete;

  pid_t pid() const { return pid_; }
  // Kills the child and waits until it is gone.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The names in `folder` that contain `part`.
std::vector<std::string> NamesWith(const std::string& folder, const std::string& part) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.find(part) != std::string::npos) names.push_back(name);
  }
  return names;
}

// What a killed process left behind is removed at the next open: its
// private work folder with the work files in it, and the hidden file beside
// the container in which it was writing a new one. A live process's are
// kept.
TEST(DurabilityTest, LeftoversOfAKilledProcessAreRemovedAtTheNextOpen) {
  ScratchDir dir;
  const std::string path = dir.File("vIn.zdb");
  const std::string work = dir.File("work");
  std::filesystem::create_directory(work);
  SetTempDirectory(work);
  auto open_and_post = [&] {
    TZDB* db = new TZDB;  // never closed: the process is killed with it open
    db->SetFileName(path);
    const int n = db->Count();
    db->AddItem(Payload(n), KeyOf(n));
    db->FlushIndex();
    db->AddItem(Payload(n + 1), KeyOf(n + 1));
  };
  KilledChild killed_child(open_and_post);
  KilledChild alive_child(open_and_post);
  const pid_t killed = killed_child.pid();
  const pid_t alive = alive_child.pid();
  ASSERT_GT(killed, 0);
  ASSERT_GT(alive, 0);
  killed_child.Kill();
  const std::string killed_tag = "-" + std::to_string(killed) + "-";
  const std::string alive_tag = "-" + std::to_string(alive) + "-";
  ASSERT_EQ(NamesWith(work, killed_tag).size(), 1u);
  ASSERT_EQ(NamesWith(work, alive_tag).size(), 1u);
  // An interrupted write of each: the hidden file a new container is
  // written in, named after its writer.
  for (pid_t pid : {killed, alive}) {
    testing::WriteFile(dir.File(".vIn.zdb." + std::to_string(pid) + "-aB3dE9.ZDD"),
                       "half a container");
  }
  {
    TZDB db;
    db.SetFileName(path);
    EXPECT_EQ(db.Count(), 2);  // unflushed records were never promised
  }
  EXPECT_TRUE(NamesWith(work, killed_tag).empty());
  EXPECT_TRUE(NamesWith(dir.path(), "." + std::to_string(killed) + "-").empty());
  EXPECT_EQ(NamesWith(work, alive_tag).size(), 1u);
  EXPECT_EQ(NamesWith(dir.path(), "." + std::to_string(alive) + "-").size(), 1u);
  SetTempDirectory("");
}

// A child posts and flushes records, reporting each flushed one on a pipe,
// and is killed with SIGKILL at a random moment. Every container left must
// open and hold every record reported before the kill.
TEST(DurabilityTest, KilledWriterLosesNothingFlushed) {
  ScratchDir dir;
  const std::string path = dir.File("vIn.zdb");
  const std::string work = dir.File("work");
  std::filesystem::create_directory(work);
  std::mt19937 rng(12345);
  int flushed = 0;
  for (int round = 0; round < 25; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      SetTempDirectory(work);
      try {
        TZDB db;
        db.SetFileName(path);
        for (int i = db.Count();; ++i) {
          db.AddItem(Payload(i), KeyOf(i));
          db.FlushIndex();
          const int ack = i + 1;
          if (::write(fds[1], &ack, sizeof ack) != sizeof ack) ::_exit(3);
        }
      } catch (...) {
        ::_exit(2);
      }
    }
    ::close(fds[1]);
    std::uniform_int_distribution<int> delay(1, 40);
    ::usleep(static_cast<useconds_t>(delay(rng) * 1000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << status;
    int ack = 0;
    while (::read(fds[0], &ack, sizeof ack) == sizeof ack) flushed = ack;
    ::close(fds[0]);
    ExpectRecords(path, flushed);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(flushed, 25);
  RecordProperty("flushed", flushed);
}

}  // namespace
}  // namespace store

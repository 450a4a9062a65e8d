// Helpers shared by the record store tests: a scratch folder per test,
// byte-level container building, and a file system that injects faults.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/file_system.h"
#include "store/zdb.h"
#include "tests/support/scratch_dir.h"

namespace store::testing {

// A fresh folder under the system temporary folder, removed afterwards.
class ScratchDir : public test_support::ScratchDir {
 public:
  ScratchDir() : test_support::ScratchDir("zdbtest") {}
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

// Little-endian 32-bit integer bytes.
std::string Le32(std::int32_t v);
std::string Hex(const std::string& bytes);
// The bytes of hexadecimal digit pairs; blanks between them are skipped.
std::string FromHex(const std::string& hex);

// One index entry of a hand-built container.
struct Entry {
  std::string key;
  std::int32_t position;
  std::int32_t size;
  std::int32_t flags;
};
// The index part: N, then every entry as given (callers list them in the
// stored order: admin entries, then items in descending key order).
std::string IndexPart(const std::vector<Entry>& entries);
// "ZDB\0" [ZPW block] D data "ZIX\0" I index.
std::string Container(const std::string& data, const std::string& index,
                      const std::string& password = "");

// Wraps the real file system and fails chosen calls.
class FaultFileSystem : public FileSystem {
 public:
  enum class Fault {
    kNone,
    kShortWrite,  // the next writes to a matching file write half and fail
    kDiskFull,    // writes to a matching file fail with -101
    kRename,      // renames onto a matching target fail
    kSync,        // fsync of a matching file fails
    kSyncDir,     // fsync of a matching folder fails
  };
  // Faults apply to paths that contain `match` (e.g. ".ZDD" for the
  // container being written); `after` successful matching calls pass first,
  // then `times` calls fail (-1: every one until Disarm).
  void Arm(Fault fault, const std::string& match, int after = 0,
           int times = -1) {
    fault_ = fault;
    match_ = match;
    after_ = after;
    times_ = times;
  }
  void Disarm() { fault_ = Fault::kNone; }
  int faults_hit() const { return hits_; }

  int Open(const std::string& path, bool write,
           std::unique_ptr<File>* file) override;
  int CreateNew(const std::string& path, unsigned mode,
                std::unique_ptr<File>* file) override;
  int CreateOrTruncate(const std::string& path,
                       std::unique_ptr<File>* file) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override {
    return real_->Remove(path);
  }
  int SyncDir(const std::string& dir) override {
    if (ShouldFail(Fault::kSyncDir, dir)) return -160;
    return real_->SyncDir(dir);
  }
  int Stat(const std::string& path, FileInfo* info) override {
    return real_->Stat(path, info);
  }
  int Chmod(const std::string& path, unsigned mode) override {
    return real_->Chmod(path, mode);
  }
  int MakePrivateDir(const std::string& prefix, std::string* path) override {
    return real_->MakePrivateDir(prefix, path);
  }
  int RemoveDir(const std::string& path) override {
    return real_->RemoveDir(path);
  }

  // Decides whether a call of `kind` on `path` fails now.
  bool ShouldFail(Fault kind, const std::string& path);

 private:
  int Wrap(int rc, const std::string& path, std::unique_ptr<File>* file);

  FileSystem* real_ = DefaultFileSystem();
  Fault fault_ = Fault::kNone;
  std::string match_;
  int after_ = 0;
  int times_ = -1;
  int hits_ = 0;
};

// Counts the files in the store's private work folder.
int WorkFileCount();

}  // namespace store::testing

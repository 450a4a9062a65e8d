// Fuzzes opening a record file: the container is written to a scratch file
// and opened; when it opens, every item and admin item is read back. A
// damaged file must be refused with an EZDBError, never crash, hang or
// allocate without bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "store/zdb.h"

namespace {

std::string g_scratch_dir;

void RemoveScratch() {
  std::remove((g_scratch_dir + "/f.zdb").c_str());
  ::rmdir(g_scratch_dir.c_str());
}

// The container and the store's work files go to shared memory when there
// is some: every run writes, opens and removes several files, and on a disk
// file system that costs more than the rest of the run. The folder is
// removed when the fuzzer exits.
const std::string& ScratchFile() {
  static const std::string path = [] {
    const std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    ::setenv("TMPDIR", base.c_str(), 1);
    std::string templ = base + "/fuzz-zdb-XXXXXX";
    const char* dir = ::mkdtemp(templ.data());
    if (dir == nullptr) std::abort();
    g_scratch_dir = dir;
    std::atexit(RemoveScratch);
    return g_scratch_dir + "/f.zdb";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = ScratchFile();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  store::TZDB db;
  db.SetReadOnly(true);  // nothing is written back: each run sees its input
  db.OnDemandPassword = [](store::TZDB&, store::TPassword& p) { p = "pw"; };
  try {
    db.SetFileName(path);
    std::string item;
    for (int i = 0; i < db.Count(); ++i) {
      db.GoToIndex(i);
      try {
        db.GetItem(&item);
      } catch (const store::EZDBError&) {
      }
    }
    std::vector<std::string> keys;
    db.AdminList(&keys, "");
    for (const std::string& k : keys) {
      db.AdminFind(k);
      std::string bytes(static_cast<std::size_t>(db.AdminSize()), '\0');
      db.AdminRead(bytes.data());
    }
    db.SetFileName("");
  } catch (const store::EZDBError&) {
  }
  return 0;
}

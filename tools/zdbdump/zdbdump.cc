// zdbdump FILE [PASSWORD]: prints every index entry of a record file, admin
// items included, in key order, one line each:
//   KEY <TAB> FLAGS <TAB> SIZE <TAB> HEX
// FLAGS is the number stored, SIZE the stored size, HEX the item's bytes as
// read back (expanded when compressed). The file is opened read-only and
// never changed. On failure the store's error text goes to standard error
// and the exit status is 1.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "store/file_system.h"
#include "store/key_compare.h"
#include "store/zdb.h"

namespace {

struct Line {
  std::string key;
  store::TIndex entry;
  std::string bytes;
};

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

int Dump(const std::string& file, const std::string& password) {
  std::string name = file;
  const std::string::size_type slash = name.find_last_of('/');
  if (name.find('.', slash == std::string::npos ? 0 : slash + 1) ==
      std::string::npos) {
    name += ".ZDB";
  }
  store::FileInfo info;
  if (store::DefaultFileSystem()->Stat(name, &info) != 0 || !info.exists) {
    std::fprintf(stderr, "Could not find the file %s\n", name.c_str());
    return 1;
  }
  store::TZDB db;
  db.SetReadOnly(true);  // nothing is ever written back
  db.OnDemandPassword = [&](store::TZDB&, store::TPassword& p) { p = password; };
  db.SetFileName(name);

  std::vector<Line> lines;
  std::vector<std::string> admin_keys;
  db.AdminList(&admin_keys, "");
  for (const std::string& key : admin_keys) {
    db.AdminFind(key);
    Line line{key, db.AdminEntry(), std::string()};
    line.bytes.resize(static_cast<std::size_t>(line.entry.Size));
    db.AdminRead(line.bytes.data());
    lines.push_back(std::move(line));
  }
  for (int i = 0; i < db.Count(); ++i) {
    db.GoToIndex(i);
    Line line{db.Key(), db.ItemEntry(i), std::string()};
    db.GetItem(&line.bytes);
    lines.push_back(std::move(line));
  }
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    const int c = store::CompareKeys(a.key, b.key, false);
    return c != 0 ? c < 0 : a.key < b.key;
  });
  for (const Line& l : lines) {
    std::printf("%s\t%d\t%d\t%s\n", l.key.c_str(), l.entry.Flags, l.entry.Size,
                Hex(l.bytes).c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: zdbdump FILE [PASSWORD]\n");
    return 2;
  }
  try {
    return Dump(argv[1], argc == 3 ? argv[2] : "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

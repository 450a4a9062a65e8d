// tools/zdbdump against hand-built containers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/lzrw1kh.h"
#include "store/zdb.h"
#include "tests/store/store_test_util.h"
#include "tests/support/built_tool.h"

namespace store {
namespace {

using testing::Container;
using testing::IndexPart;
using testing::ScratchDir;

using DumpResult = test_support::ToolRun;

// zdbdump with its error output in `out` too.
DumpResult Dump(const std::string& args) {
  // The redirect comes after the arguments, so error messages reach `out` and the tests can
  // compare the tool's full output exactly.
  return test_support::RunBuiltTool("tools/zdbdump/zdbdump", args + " 2>&1");
}

// The expected listing mixes admin entries with items and ignores letter case, so ZF.0000 falls
// between b and zip.
TEST(ZdbDumpTest, PrintsEveryEntryInKeyOrderAndChangesNothing) {
  ScratchDir dir;
  const std::string path = dir.File("vIn.zdb");
  const std::string packed = CompressItem(std::string(40, 'x'));
  // The index positions below follow this layout: "ab" fills offsets 0 and 1, the four admin bytes
  // 2 to 5, and the packed item starts at 6. The explicit length 4 keeps the trailing zero byte.
  const std::string data = std::string("ab") + std::string("6.E\0", 4) + packed;
  testing::WriteFile(path, Container(data, IndexPart({
      {"ZF.0000", 2, 4, ifAdminItem},
      {"zip", 6, static_cast<std::int32_t>(packed.size()), ifCompressed},
      {"b", 1, 1, 0},
      {"a", 0, 1, 0}})));
  const auto before = std::filesystem::last_write_time(path);
  const DumpResult run = Dump(path);
  // 'x' is 0x78. The contents column shows all 40 expanded bytes, while the size column shows the
  // 9 bytes stored.
  std::string x40;
  for (int i = 0; i < 40; ++i) x40 += "78";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "a\t0\t1\t61\n"
            "b\t0\t1\t62\n"
            "ZF.0000\t1\t4\t362e4500\n"
            "zip\t2\t9\t" + x40 + "\n");
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

TEST(ZdbDumpTest, PasswordsAndFailures) {
  ScratchDir dir;
  const std::string path = dir.File("p.zdb");
  testing::WriteFile(path, Container("q", IndexPart({{"k", 0, 1, 0}}), "pw"));
  EXPECT_EQ(Dump(path + " pw").out, "k\t0\t1\t71\n");
  const DumpResult wrong = Dump(path + " nope");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "The password you have provided is invalid\n");
  testing::WriteFile(path, "garbage");
  const DumpResult bad = Dump(path);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "The file " + path + " is not a valid ZDB file\n");
  const DumpResult missing = Dump(dir.File("none.zdb"));
  EXPECT_EQ(missing.status, 1);
  // A failed open must not leave a new, empty container behind.
  EXPECT_FALSE(testing::Exists(dir.File("none.zdb")));
}

}  // namespace
}  // namespace store

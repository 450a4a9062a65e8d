// The apf2pbm inspection tool, run as a program.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "faxcodec/apf_file.h"
#include "tests/faxcodec/apf_fixture.h"
#include "tests/faxcodec/decode_helpers.h"
#include "tests/support/built_tool.h"

namespace faxcodec_test {
namespace {

using test_support::ToolRun;

// The arguments stay one string, so a test can append shell redirections such as 2>&1 to them.
ToolRun Tool(const std::string& args) {
  return test_support::RunBuiltTool("tools/apf2pbm/apf2pbm", args);
}

TEST(Apf2pbm, HeadersPagesAndErrors) {
  TempDir dir;
  // Page 1 has lines of 8 + 8 + 1712 = 1728 and 2040 + 8 = 2048 pixels, page 2 has one of 1728.
  // Each page thus holds a line whose length differs from the width its flags give.
  const Bytes p1 = EncodePage({{8, 8, 1712}, {2040, 8}});
  const Bytes p2 = EncodePage({{1720, 8}});
  const std::string f = dir.Write("fax.apf", ApfImage({{p1, faxcodec::pfFineResolution},
                                                      {p2, faxcodec::pfWideLine}}, -1, "ACME"));
  ToolRun r = Tool(f);
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("pages: 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("remote station: \"ACME\""), std::string::npos) << r.out;
  // ApfImage packs year 46, counted from 1980, and 10 two-second units, hence 2026 and 20 seconds.
  EXPECT_NE(r.out.find("received: 2026-12-18 23:45:20"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("page 1: " + std::to_string(p1.size()) + " bytes, flags 0x0001 (fine normal)"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("page 2: " + std::to_string(p2.size()) + " bytes, flags 0x0002 (standard wide)"),
            std::string::npos) << r.out;

  // Page 1 to stdout: 1728 wide, the 2048-pixel line cut.
  r = Tool(f + " 1");
  ASSERT_EQ(r.status, 0);
  // Raw PBM header: width, then height. Rows follow at eight pixels per byte, so 1728 pixels take
  // 216 bytes.
  Bytes want = {'P', '4', '\n', '1', '7', '2', '8', ' ', '2', '\n'};
  const Bytes l1 = LineBytes(216, {{8, 16}});
  // The black run starts at pixel 2040, past the cut at 1728, so the row is all white.
  const Bytes l2 = LineBytes(216);
  want.insert(want.end(), l1.begin(), l1.end());
  want.insert(want.end(), l2.begin(), l2.end());
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), want);

  // Page 2 to a file: 2048 wide, the 1728-pixel line padded white.
  const std::string pbm = dir.File("p2.pbm");
  ASSERT_EQ(Tool(f + " 2 " + pbm).status, 0);
  std::ifstream in(pbm, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes want2 = {'P', '4', '\n', '2', '0', '4', '8', ' ', '1', '\n'};
  // 2048 / 8 = 256 bytes; the black span fills byte 215 and the 40 bytes after it are padding.
  const Bytes l3 = LineBytes(256, {{1720, 1728}});
  want2.insert(want2.end(), l3.begin(), l3.end());
  EXPECT_EQ(Bytes(got.begin(), got.end()), want2);

  // Failures: the code and its text on stderr, a non-zero exit.
  r = Tool(f + " 3 2>&1");
  // The file has two pages, so page 3 fails, with the text a foreign file gets.
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("-8001: File is not an APF file"), std::string::npos) << r.out;
  r = Tool(dir.File("none.apf") + " 2>&1");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("-2: File not found"), std::string::npos) << r.out;
  EXPECT_NE(Tool(f + " x 2>/dev/null").status, 0);
}

}  // namespace
}  // namespace faxcodec_test

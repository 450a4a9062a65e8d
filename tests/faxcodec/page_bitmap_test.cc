// Page bitmaps: collecting, trimming, padding, inverting and scaling rows,
// and the stretch rule on its own.
#include <gtest/gtest.h>

#include "faxcodec/mono_bitmap.h"
#include "faxcodec/page_bitmap.h"
#include "tests/faxcodec/apf_fixture.h"
#include "tests/faxcodec/decode_helpers.h"

namespace faxcodec_test {
namespace {

using namespace faxcodec;

// Decodes small hand-made pages into bitmaps and checks their size, their pixels and the state
// left behind after a failure. The fixture keeps one unpacker record for a whole test, so options,
// compression and scaling set on it stay in force until changed. It clears all options first,
// because a new record starts with yield and double height on. Unpack writes a one-page file and
// decodes it through that record, whose line procedure counts the lines that reach the caller
// instead of the bitmap collector. The stretch test needs no record and works on bitmaps written
// as text rows of 0 and 1.
class PageBitmapTest : public ::testing::Test {
 protected:
  PageBitmapTest() {
    InitUnpacker(u_, this, &Count);
    ClearUnpackerOptions(*u_, 0xFFFF);
  }
  ~PageBitmapTest() override { DoneUnpacker(u_); }

  int Unpack(const Bytes& data, std::uint16_t flags, TUnpackedBitmap& out, bool invert) {
    return UnpackPageToBitmap(*u_, dir_.Write("p.apf", ApfImage({{data, flags}})), 1, out,
                              invert);
  }
  // Owner is the fixture passed to InitUnpacker, which is how a static procedure reaches the
  // counter. Returning 0 lets the decode go on.
  static int Count(TUnpackerRecord& u, std::uint16_t, std::uint8_t*, std::uint32_t,
                   std::uint32_t) {
    ++static_cast<PageBitmapTest*>(u.Owner)->caller_lines_;
    return 0;
  }

  TempDir dir_;
  TUnpackerRecord* u_ = nullptr;
  int caller_lines_ = 0;
};

TEST_F(PageBitmapTest, SizesFromUsedWidthAndLines) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint32_t>> lines;
    std::uint16_t flags;
    std::uint32_t options;
    std::uint32_t width, height;
  };
  // The width comes from the last byte holding black, rounded up to an even number of bytes. Black
  // pixels 848 to 855 lie in byte 106, so 107 bytes are used, 108 are kept and the width is 864.
  // An all-white page still gets 2 bytes, or 16 pixels. A line of 1000 pixels is 125 bytes,
  // neither 216 nor 256, so it is dropped and the page has no rows.
  const Case cases[] = {
      {"no valid line", {{1000}}, 0, 0, 0, 0},
      {"white lines only", {{1728}, {1728}, {1728}}, 0, 0, 16, 3},
      {"last black pixel in byte 106", {{848, 8, 872}, {1728}}, 0, 0, 864, 2},
      {"double height on a standard page", {{8, 8, 1712}, {1728}}, 0, ufDoubleHeight, 16, 4},
      {"double height on a fine page", {{8, 8, 1712}, {1728}}, pfFineResolution, ufDoubleHeight, 16, 2},
      {"half width", {{1720, 8}}, 0, ufHalfWidth, 864, 1},
      {"half width, wide page", {{2040, 8}}, pfWideLine, ufHalfWidth, 1024, 1},
      {"wide rows", {{2040, 8}}, pfWideLine, 0, 2048, 1},
      // A 2048-pixel line on a page without the wide flag is cut to its row.
      {"long line on a narrow page", {{2040, 8}, {1720, 8}}, 0, 0, 1728, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share the record, so its options are cleared to keep one case from inheriting the
    // scaling of the one before.
    ClearUnpackerOptions(*u_, 0xFFFF);
    SetUnpackerOptions(*u_, static_cast<std::uint16_t>(c.options));
    TUnpackedBitmap out;
    ASSERT_EQ(Unpack(EncodePage(c.lines), c.flags, out, false), 0);
    EXPECT_EQ(out.Width, c.width);
    EXPECT_EQ(out.Height, c.height);
    EXPECT_EQ(out.Bitmap.width(), c.width);
    EXPECT_EQ(out.Bitmap.height(), c.height);
    EXPECT_EQ(out.Bitmap.empty(), c.width == 0);
    if (!out.Bitmap.empty()) {
      EXPECT_EQ(out.Bitmap.stride(), c.width / 8);
    }
  }
  EXPECT_EQ(caller_lines_, 0);  // the collector took every line
}

TEST_F(PageBitmapTest, OddUsedWidthPadsWhiteAndInversion) {
  // Used width 107 bytes: every row gets a white byte 107.
  for (bool invert : {false, true}) {
    SCOPED_TRACE(invert ? "inverted" : "plain");
    const std::uint8_t white = invert ? 0xFF : 0x00;
    TUnpackedBitmap out;
    // The second line is black in bytes 0 to 106, so only byte 107 is padding. It must be white in
    // both polarities, which a plain zero fill would miss when inverted.
    ASSERT_EQ(Unpack(EncodePage({{848, 8, 872}, {0, 856, 872}, {1728}}), 0, out, invert), 0);
    ASSERT_EQ(out.Width, 864u);
    ASSERT_EQ(out.Height, 3u);
    for (std::uint32_t y = 0; y < 3; ++y) EXPECT_EQ(out.Bitmap.Row(y)[107], white) << y;
    EXPECT_EQ(out.Bitmap.Row(0)[106], static_cast<std::uint8_t>(~white));
    EXPECT_EQ(out.Bitmap.Row(1)[50], static_cast<std::uint8_t>(~white));
    EXPECT_EQ(out.Bitmap.Row(2)[0], white);
  }
}

TEST_F(PageBitmapTest, ShortLinesOnAWidePagePadWhiteWhenInverted) {
  // A 1728-pixel line on a wide page next to a 2048-pixel one: the rest of
  // its row is white, also in the inverted bitmap.
  TUnpackedBitmap out;
  ASSERT_EQ(Unpack(EncodePage({{2040, 8}, {1728}}), pfWideLine, out, true), 0);
  ASSERT_EQ(out.Width, 2048u);
  for (std::uint32_t x = 216; x < 256; ++x) EXPECT_EQ(out.Bitmap.Row(1)[x], 0xFF) << x;
  // Pixels 2040 to 2047 of the long line fill byte 255, which keeps the bitmap at its full 2048
  // pixels.
  EXPECT_EQ(out.Bitmap.Row(0)[255], 0x00);
}

TEST_F(PageBitmapTest, BlankLinesOfTheCompressionAreWhiteRows) {
  // With 3 and 1, a run of three or more blank lines shrinks to one, so the four blanks below
  // leave one row between the two text rows.
  ASSERT_EQ(SetWhitespaceCompression(*u_, 3, 1), 0);
  TUnpackedBitmap out;
  ASSERT_EQ(Unpack(EncodePage({{8, 8, 1712}, {1728}, {1728}, {1728}, {1728}, {8, 8, 1712}}), 0, out, true), 0);
  ASSERT_EQ(out.Height, 3u);
  EXPECT_EQ(out.Bitmap.Row(1)[0], 0xFF);
  EXPECT_EQ(out.Bitmap.Row(1)[1], 0xFF);
  EXPECT_EQ(out.Bitmap.Row(2)[1], 0x00);
}

TEST_F(PageBitmapTest, RowStoreGrowsInBlocks) {
  std::vector<std::vector<std::uint32_t>> lines;
  // Past the first block, and past the room made when it filled.
  for (std::uint32_t i = 0; i < 4100; ++i) lines.push_back({i % 1700, 8, 1720 - i % 1700});
  TUnpackedBitmap out;
  ASSERT_EQ(Unpack(EncodePage(lines), 0, out, false), 0);
  ASSERT_EQ(out.Height, 4100u);
  // The rows lie on both sides of 1024 and 4096. Each row has its black run at its own column, so
  // a row lost or moved while the store grows shows up: row 4096 has black from pixel 696 (4096 -
  // 2 * 1700) to 703.
  for (std::uint32_t y : {0u, 1023u, 1024u, 1029u, 4095u, 4096u, 4099u}) {
    const std::uint32_t x = y % 1700;
    EXPECT_TRUE(out.Bitmap.Pixel(x, y)) << y;
    EXPECT_TRUE(out.Bitmap.Pixel(x + 7, y)) << y;
    EXPECT_FALSE(out.Bitmap.Pixel(x + 8, y)) << y;
  }
}

TEST_F(PageBitmapTest, Scaling) {
  struct Case {
    std::uint32_t hm, hd, vm, vd;
    std::uint32_t width, height;
  };
  // The page: 864 x 4 unscaled.
  const Case cases[] = {
      {2, 2, 3, 3, 864, 4}, {1, 2, 1, 1, 432, 4}, {1, 1, 2, 1, 864, 8},
      {3, 2, 1, 4, 1296, 1}, {1, 0, 1, 0, 864, 4},  // a divisor of 0 counts as 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hm) + "/" + std::to_string(c.hd) + " " +
                 std::to_string(c.vm) + "/" + std::to_string(c.vd));
    SetUnpackScaling(*u_, c.hm, c.hd, c.vm, c.vd);
    TUnpackedBitmap out;
    // Black in bytes 0 and 106 gives 108 bytes, or 864 pixels, before scaling. A factor of 3/2
    // then makes 1296, and 1/4 turns the 4 rows into 1.
    ASSERT_EQ(Unpack(EncodePage({{0, 8, 1720}, {1728}, {1728}, {848, 8, 872}}), 0, out, true), 0);
    EXPECT_EQ(out.Width, c.width);
    EXPECT_EQ(out.Height, c.height);
    EXPECT_EQ(out.Bitmap.width(), c.width);
    EXPECT_EQ(out.Bitmap.height(), c.height);
  }
  // Black (0 in the inverted bitmap) survives shrinking: the ANDed rows.
  SetUnpackScaling(*u_, 1, 8, 1, 4);
  TUnpackedBitmap out;
  // One black pixel uses one byte, which is padded to 16 pixels; 1/8 and 1/4 make 2 x 1. The
  // single 0 among the 8 x 4 source pixels must still turn the first target pixel to 0.
  ASSERT_EQ(Unpack(EncodePage({{0, 1, 1727}, {1728}, {1728}, {1728}}), 0, out, true), 0);
  ASSERT_EQ(out.Width, 2u);
  ASSERT_EQ(out.Height, 1u);
  EXPECT_FALSE(out.Bitmap.Pixel(0, 0));
  EXPECT_TRUE(out.Bitmap.Pixel(1, 0));

  // A scaled bitmap too large to make: -8005, no bitmap, the result untouched.
  SetUnpackScaling(*u_, 100000, 1, 100000, 1);
  TUnpackedBitmap huge;
  EXPECT_EQ(Unpack(EncodePage({{0, 8, 1720}}), 0, huge, true), -8005);
  EXPECT_EQ(huge.Width, 0u);
  EXPECT_TRUE(huge.Bitmap.empty());
  // The record must not hold on to a half-made bitmap either.
  EXPECT_TRUE(u_->Bitmap.empty());
}

TEST_F(PageBitmapTest, FailuresLeaveNoBitmapAndRestoreTheLineProc) {
  TUnpackedBitmap out;
  // A marker value, so that any write to the result on a failing path is noticed.
  out.Width = 77;
  BitWriter w;
  w.Eol();
  w.Line({8, 8, 1712});
  w.Eol();
  // A data length beyond the file: the decode fails with -8001.
  const std::string f = dir_.Write("cut.apf", ApfImage({{w.bytes(), 0, 5000}}));
  EXPECT_EQ(UnpackPageToBitmap(*u_, f, 1, out, true), -8001);
  EXPECT_EQ(out.Width, 77u);
  EXPECT_TRUE(out.Bitmap.empty());
  EXPECT_EQ(u_->OutputLineProc, &Count);
  EXPECT_FALSE(u_->Invert);
  EXPECT_TRUE(u_->RowStore.empty());
  EXPECT_EQ(UnpackPageToBitmap(*u_, dir_.File("none.apf"), 1, out, true), -2);
  EXPECT_EQ(u_->OutputLineProc, &Count);
  // The caller's procedure works again afterwards.
  EXPECT_EQ(UnpackPage(*u_, dir_.Write("ok.apf", ApfImage({{EncodePage({{1728}})}})), 1), 0);
  // Exactly 1 shows two things: the procedure is back in place, and no line of the failed decodes
  // reached it.
  EXPECT_EQ(caller_lines_, 1);
}

MonoBitmap FromText(const std::vector<std::string>& rows) {
  MonoBitmap b;
  // EXPECT is used because the fatal ASSERT macros cannot stand in a function that returns a
  // value. The first row sets the width for all rows.
  EXPECT_TRUE(MonoBitmap::Create(static_cast<std::uint32_t>(rows[0].size()),
                                 static_cast<std::uint32_t>(rows.size()), &b));
  for (std::uint32_t y = 0; y < rows.size(); ++y) {
    for (std::uint32_t x = 0; x < rows[y].size(); ++x) {
      if (rows[y][x] == '1') b.MutableRow(y)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return b;
}

// Reads only the pixels inside the width, so padding bits at the end of a row are not compared.
std::vector<std::string> ToText(const MonoBitmap& b) {
  std::vector<std::string> rows;
  for (std::uint32_t y = 0; y < b.height(); ++y) {
    std::string r;
    for (std::uint32_t x = 0; x < b.width(); ++x) r += b.Pixel(x, y) ? '1' : '0';
    rows.push_back(r);
  }
  return rows;
}

TEST(StretchMonoBitmap, AndWhenShrinkingReplicateWhenGrowing) {
  struct Case {
    std::vector<std::string> src;
    std::uint32_t width, height;
    std::vector<std::string> want;
  };
  // Target pixel i covers the source span from i * src / dst up to (i + 1) * src / dst, rounded
  // down, and is the AND of that span. For 3 to 2 the second target row joins rows "110" and
  // "111", and its second pixel joins columns 1 and 2: 1 AND 0 gives 0, hence "10".
  const Case cases[] = {
      {{"11011111", "11111111"}, 4, 1, {"1011"}},        // a 0 wins its pair
      {{"1111", "1110", "1111", "1111"}, 4, 2, {"1110", "1111"}},
      {{"10", "01"}, 4, 4, {"1100", "1100", "0011", "0011"}},
      {{"101"}, 6, 1, {"110011"}},
      {{"111", "110", "111"}, 2, 2, {"11", "10"}},       // 3 -> 2: spans [0,1) [1,3)
      {{"11"}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    MonoBitmap out;
    ASSERT_TRUE(StretchMonoBitmap(FromText(c.src), c.width, c.height, &out));
    EXPECT_EQ(out.width(), c.width);
    // Rows take an even number of bytes: 4 pixels would fit into one byte but occupy two.
    EXPECT_EQ(out.stride() % 2, 0u);
    EXPECT_EQ(ToText(out), c.want) << c.src[0];
  }
  // A bitmap too large to make fails and leaves the output alone.
  MonoBitmap out = FromText({"1"});
  EXPECT_FALSE(StretchMonoBitmap(FromText({"1"}), 1u << 20, 1u << 20, &out));
  EXPECT_EQ(out.width(), 1u);
}

}  // namespace
}  // namespace faxcodec_test

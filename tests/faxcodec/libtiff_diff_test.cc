// Differential test against libtiff: pages encoded as one-dimensional G3 by
// libtiff, wrapped as APF pages, decode to exactly the rows libtiff decodes;
// so does the plain reference decoder of the tests.
#include <gtest/gtest.h>

#include "faxcodec/page_bitmap.h"
#include "tests/faxcodec/apf_fixture.h"
#include "tests/faxcodec/decode_helpers.h"
#include "tests/faxcodec/reference_decoder.h"
#include "tests/faxcodec/tiff_pages.h"

namespace faxcodec_test {
namespace {

using namespace faxcodec;

struct PageCase {
  Content content;
  bool fine;
  std::uint32_t width;
};

TEST(LibtiffDifferential, PagesDecodeToLibtiffRows) {
  const PageCase cases[] = {
      {Content::kText, false, 1728},     {Content::kText, true, 1728},
      {Content::kGraphics, false, 1728}, {Content::kGraphics, true, 1728},
      {Content::kText, false, 2048},     {Content::kGraphics, true, 2048},
  };
  TempDir dir;
  std::uint32_t seed = 7;
  for (const PageCase& c : cases) {
    SCOPED_TRACE(std::string(c.content == Content::kText ? "text" : "graphics") +
                 (c.fine ? " fine " : " standard ") + std::to_string(c.width));
    const PageImage image = MakePage(c.content, c.fine, c.width, seed++);
    const std::string tiff = dir.File("page.tif");
    Bytes data = EncodeG3WithLibtiff(image, tiff);
    const std::vector<Bytes> reference = DecodeWithLibtiff(tiff);
    ASSERT_EQ(reference, image.lines);
    const Bytes rtc = Rtc();
    data.insert(data.end(), rtc.begin(), rtc.end());
    // The tests' own plain decoder reads libtiff's pages right too.
    ASSERT_EQ(ReferenceDecode(data.data(), data.size()), reference);
    const std::uint16_t flags = static_cast<std::uint16_t>((c.fine ? pfFineResolution : 0) |
                                                           (c.width == 2048 ? pfWideLine : 0));
    // A second page behind it, so page 1's last block reads on into page 2.
    const std::string apf = dir.Write("page.apf", ApfImage({{data, flags}, {data, flags}}));
    for (std::uint32_t page : {1u, 2u}) {
      Recorder r(0);
      ASSERT_EQ(r.Unpack(apf, page), 0);
      ASSERT_EQ(r.lines().size(), reference.size());
      for (std::size_t y = 0; y < reference.size(); ++y) {
        ASSERT_EQ(r.lines()[y].bytes, reference[y]) << "row " << y;
      }
    }
    // The page bitmap holds the same pixels (trimmed to the used width).
    TUnpackerRecord* u = nullptr;
    InitUnpacker(u, nullptr, nullptr);
    ClearUnpackerOptions(*u, 0xFFFF);
    TUnpackedBitmap bitmap;
    ASSERT_EQ(UnpackPageToBitmap(*u, apf, 1, bitmap, false), 0);
    ASSERT_EQ(bitmap.Height, reference.size());
    for (std::uint32_t y = 0; y < bitmap.Height; y += 37) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const bool want = (reference[y][x / 8] >> (7 - x % 8)) & 1;
        const bool got = x < bitmap.Width && bitmap.Bitmap.Pixel(x, y);
        ASSERT_EQ(got, want) << x << "," << y;
      }
    }
    DoneUnpacker(u);
  }
}

}  // namespace
}  // namespace faxcodec_test

// A real multi-page fax to attach: pages of a short letter (text on the
// upper two fifths, the rest blank) at fine resolution, coded
// one-dimensionally (T.4) into an APF file as the fax engine stores a
// received fax; about 47 KB a page.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "faxcodec/apf_file.h"
#include "tests/faxcodec/apf_fixture.h"
#include "tests/faxcodec/tiff_pages.h"

namespace smtp_test {

// Writes a fine, 1728-pixel APF file of `pages` pages to `path` and returns
// its bytes.
inline std::string WriteFineFax(const std::string& path, int pages) {
  std::vector<faxcodec_test::Page> apf_pages;
  for (int p = 1; p <= pages; ++p) {
    faxcodec_test::PageImage page =
        faxcodec_test::MakePage(faxcodec_test::Content::kText, true, 1728, static_cast<std::uint32_t>(p));
    for (std::size_t y = page.rows * 2 / 5; y < page.rows; ++y) page.lines[y].assign(page.lines[y].size(), 0);
    faxcodec_test::BitWriter w;
    w.Eol();
    std::vector<bool> row(page.width);
    for (const faxcodec_test::Bytes& line : page.lines) {
      for (std::uint32_t x = 0; x < page.width; ++x) row[x] = (line[x / 8] >> (7 - x % 8)) & 1;
      w.Pixels(row);
      w.Eol();
    }
    w.Rtc();
    apf_pages.push_back({w.bytes(), faxcodec::pfFineResolution});
  }
  const faxcodec_test::Bytes image = faxcodec_test::ApfImage(apf_pages);
  const std::string bytes(image.begin(), image.end());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return bytes;
}

}  // namespace smtp_test

// apf2pbm: inspects APF fax files.
//   apf2pbm FILE                 prints the file header and every page header
//   apf2pbm FILE PAGE [OUT.pbm]  writes the page's decoded rows, unscaled, as
//                                a binary PBM (P4) to OUT.pbm or stdout
// Rows are 1728 or 2048 pixels by the page's wide flag (a longer line is
// cut, a shorter one padded white), one per line the decoder hands out. On
// failure it prints the error code and its text and exits with status 1.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "faxcodec/unpacker.h"
#include "platform/base/fx_strings.h"

namespace {

using namespace faxcodec;

int Fail(int code) {
  std::fprintf(stderr, "apf2pbm: error %d: %s\n", code, platform::FxErrorText(code).c_str());
  return 1;
}

int Usage() {
  std::fprintf(stderr, "usage: apf2pbm FILE [PAGE [OUT.pbm]]\n");
  return 2;
}

std::string Flags(std::uint16_t f) {
  std::string s;
  s += (f & pfFineResolution) ? "fine" : "standard";
  s += (f & pfWideLine) ? " wide" : " normal";
  if (f & pfLengthWords) s += " length-words";
  return s;
}

int PrintHeaders(TUnpackerRecord& u, const std::string& file) {
  TApfFileHeader h;
  int code = ReadFaxHeader(u, file, h);
  if (code != 0) return Fail(code);
  const std::uint32_t t = h.ReceivedAt;
  std::printf("file: %s\n", file.c_str());
  std::printf("received: %04u-%02u-%02u %02u:%02u:%02u\n", 1980 + (t >> 25), (t >> 21) & 15,
              (t >> 16) & 31, (t >> 11) & 31, (t >> 5) & 63, (t & 31) * 2);
  std::printf("remote station: \"%s\"\n", h.StationId().c_str());
  std::printf("pages: %u\n", h.PageCount);
  std::printf("first page offset: %u\n", h.FirstPageOffset);
  for (std::uint32_t p = 1; p <= h.PageCount; ++p) {
    TApfPageHeader ph;
    code = ReadPageHeader(u, file, p, ph);
    if (code != 0) return Fail(code);
    std::printf("page %u: %u bytes, flags 0x%04x (%s)\n", p, ph.DataLength, ph.PageFlags,
                Flags(ph.PageFlags).c_str());
  }
  return 0;
}

int CollectLine(TUnpackerRecord& u, std::uint16_t flags, std::uint8_t* data, std::uint32_t len,
                std::uint32_t) {
  if (flags == 0) static_cast<std::vector<std::vector<std::uint8_t>>*>(u.Owner)->emplace_back(data, data + len);
  return 0;
}

int WritePage(TUnpackerRecord& u, const std::string& file, std::uint32_t page,
              std::vector<std::vector<std::uint8_t>>& lines, const char* out_name) {
  ClearUnpackerOptions(u, 0xFFFF);
  const int code = UnpackPage(u, file, page);
  if (code != 0) return Fail(code);
  const std::uint32_t width = (u.PageHeader.PageFlags & pfWideLine) ? 2048 : 1728;
  const std::size_t row_bytes = width / 8;
  std::FILE* out = out_name ? std::fopen(out_name, "wb") : stdout;
  if (!out) {
    std::fprintf(stderr, "apf2pbm: cannot create %s: %s\n", out_name, std::strerror(errno));
    return 1;
  }
  std::fprintf(out, "P4\n%u %zu\n", width, lines.size());
  std::vector<std::uint8_t> row(row_bytes);
  bool ok = true;
  for (const auto& line : lines) {
    std::fill(row.begin(), row.end(), 0);
    std::memcpy(row.data(), line.data(), std::min(line.size(), row_bytes));
    ok = ok && std::fwrite(row.data(), 1, row.size(), out) == row.size();
  }
  ok = (out_name ? std::fclose(out) == 0 : std::fflush(out) == 0) && ok;
  if (!ok) {
    std::fprintf(stderr, "apf2pbm: write failed\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) return Usage();
  const std::string file = argv[1];
  std::vector<std::vector<std::uint8_t>> lines;
  TUnpackerRecord* u = nullptr;
  InitUnpacker(u, &lines, &CollectLine);
  int status;
  if (argc == 2) {
    status = PrintHeaders(*u, file);
  } else {
    char* end = nullptr;
    errno = 0;
    const unsigned long page = std::strtoul(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || errno != 0 || page > 0xFFFFFFFFul) {
      DoneUnpacker(u);
      return Usage();
    }
    status = WritePage(*u, file, static_cast<std::uint32_t>(page), lines, argc == 4 ? argv[3] : nullptr);
  }
  DoneUnpacker(u);
  return status;
}

// The codec's page decoding side by side with libtiff's one-dimensional G3
// decoder on the same page data: MB/s of coded page data and time per A4
// page (the Time column, in ms), standard and fine, and the page-to-bitmap
// time, bare and through the unpacker component. Run:
// build/bench/bench_faxcodec
#include <benchmark/benchmark.h>

#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>

#include "faxcodec/fax_unpacker.h"
#include "faxcodec/page_bitmap.h"
#include "faxcodec/unpacker.h"
#include "tests/faxcodec/apf_fixture.h"
#include "tests/faxcodec/tiff_pages.h"

namespace {

using namespace faxcodec;
using namespace faxcodec_test;

// One generated page kept as two files, so both decoders work on the same coded lines. data_bytes
// is the coded size in the APF, and rows sizes the decode buffers.
struct Fixture {
  std::string apf;
  std::string tiff;
  std::size_t data_bytes = 0;
  std::uint32_t width = 0, rows = 0;
};

// One page per (content, fine), kept for the whole run.
const Fixture& PageFixture(Content content, bool fine) {
  // Static, so the directory object lives as long as the cached paths that point into it. It is
  // constructed before the map and therefore destroyed after it.
  static TempDir dir;
  static std::map<std::pair<int, bool>, Fixture> fixtures;
  const auto key = std::make_pair(static_cast<int>(content), fine);
  auto it = fixtures.find(key);
  if (it != fixtures.end()) return it->second;
  Fixture f;
  const std::string name = std::to_string(key.first) + (fine ? "f" : "s");
  f.tiff = dir.File(name + ".tif");
  const PageImage image = MakePage(content, fine, 1728, 11);
  Bytes data = EncodeG3WithLibtiff(image, f.tiff);
  const Bytes rtc = Rtc();
  // The RTC goes into the APF data only, after the encoder has been given the TIFF path.
  // data_bytes counts it, and both decoders report their rate over that same number.
  data.insert(data.end(), rtc.begin(), rtc.end());
  f.data_bytes = data.size();
  f.width = image.width;
  f.rows = image.rows;
  f.apf = dir.Write(name + ".apf",
                    ApfImage({{data, static_cast<std::uint16_t>(fine ? pfFineResolution : 0)}}));
  // Callers hold this reference while later pages are added. That works because a std::map never
  // moves its elements on insertion.
  return fixtures.emplace(key, f).first->second;
}

// Copies every line into a page buffer, as libtiff fills its strip buffer.
struct PageSink {
  std::vector<std::uint8_t> page;
  // Byte offset of the next row in page. It must go back to 0 before each decode.
  std::size_t at = 0;
};

// Finds its sink through Owner, which is the second argument given to InitUnpacker.
int CopyLine(TUnpackerRecord& u, std::uint16_t flags, std::uint8_t* data, std::uint32_t len,
             std::uint32_t) {
  auto* sink = static_cast<PageSink*>(u.Owner);
  // Calls with nonzero flags store nothing, and a line that would run past the buffer is dropped
  // without moving the offset.
  if (flags == 0 && sink->at + len <= sink->page.size()) {
    std::memcpy(sink->page.data() + sink->at, data, len);
    // The step is a full row, 1728 pixels / 8 = 216 bytes, whatever len is. A line of 200 bytes
    // still puts the next one at offset 216 and leaves 16 bytes of its row unwritten.
    sink->at += 216;
  }
  return 0;
}

void Finish(benchmark::State& state, const Fixture& f) {
  // The rate counts coded input, not the bitmap produced, so a page that compresses well shows a
  // lower MB/s for the same time per page.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.data_bytes));
  state.counters["page_kB"] = static_cast<double>(f.data_bytes) / 1024.0;
}

void BM_FaxcodecDecode(benchmark::State& state, Content content, bool fine) {
  const Fixture& f = PageFixture(content, fine);
  PageSink sink;
  sink.page.resize(std::size_t{216} * f.rows);
  TUnpackerRecord* u = nullptr;
  InitUnpacker(u, &sink, &CopyLine);
  // Clears all of the low 16 option bits, while the bitmap benchmark below clears ufYield alone.
  ClearUnpackerOptions(*u, 0xFFFF);
  for (auto _ : state) {
    // Without this the second iteration would start at the end of the buffer and CopyLine would
    // drop its lines.
    sink.at = 0;
    if (UnpackPage(*u, f.apf, 1) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(sink.page.data());
  }
  // Looks at the last iteration only, outside the timed loop. Each stored line adds 216, so a full
  // page ends exactly at 216 * rows.
  if (sink.at != sink.page.size()) state.SkipWithError("row count differs");
  DoneUnpacker(u);
  Finish(state, f);
}

void BM_LibtiffDecode(benchmark::State& state, Content content, bool fine) {
  const Fixture& f = PageFixture(content, fine);
  // Opened once, outside the timing, whereas UnpackPage is handed the file name in each iteration.
  TIFF* tif = TIFFOpen(f.tiff.c_str(), "r");
  std::vector<std::uint8_t> page(std::size_t{216} * f.rows);
  for (auto _ : state) {
    if (TIFFReadEncodedStrip(tif, 0, page.data(), static_cast<tmsize_t>(page.size())) < 0) {
      state.SkipWithError("libtiff decode failed");
    }
    benchmark::DoNotOptimize(page.data());
  }
  TIFFClose(tif);
  Finish(state, f);
}

void BM_FaxcodecPageToBitmap(benchmark::State& state, Content content, bool fine) {
  const Fixture& f = PageFixture(content, fine);
  TUnpackerRecord* u = nullptr;
  // No owner and no line procedure, since the page is collected in the bitmap passed to
  // UnpackPageToBitmap.
  InitUnpacker(u, nullptr, nullptr);
  ClearUnpackerOptions(*u, ufYield);  // as the viewer: double height on standard pages
  for (auto _ : state) {
    // Declared inside the loop, so creating and freeing the bitmap is part of the measured time.
    TUnpackedBitmap bitmap;
    if (UnpackPageToBitmap(*u, f.apf, 1, bitmap, true) != 0) state.SkipWithError("failed");
    benchmark::DoNotOptimize(bitmap.Bitmap.bits().data());
  }
  DoneUnpacker(u);
  Finish(state, f);
}

// The unpacker component as the fax printer drives it: default settings
// (uoYield, double height on standard pages), no events, no message pump.
void BM_FaxUnpackerCreatePageBitmap(benchmark::State& state, Content content, bool fine) {
  const Fixture& f = PageFixture(content, fine);
  TFxFaxUnpacker unpacker;
  unpacker.SetInFileName(f.apf);
  for (auto _ : state) {
    MonoBitmap bitmap = unpacker.CreatePageBitmap(1);
    benchmark::DoNotOptimize(bitmap.bits().data());
  }
  Finish(state, f);
}

// Each codec run is followed by libtiff with the same arguments, so the second of the pair finds
// its page already in the PageFixture cache.
BENCHMARK_CAPTURE(BM_FaxcodecDecode, text_standard, Content::kText, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibtiffDecode, text_standard, Content::kText, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FaxcodecDecode, text_fine, Content::kText, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibtiffDecode, text_fine, Content::kText, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FaxcodecDecode, graphics_standard, Content::kGraphics, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibtiffDecode, graphics_standard, Content::kGraphics, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FaxcodecDecode, graphics_fine, Content::kGraphics, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibtiffDecode, graphics_fine, Content::kGraphics, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FaxcodecPageToBitmap, text_standard, Content::kText, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FaxcodecPageToBitmap, text_fine, Content::kText, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FaxUnpackerCreatePageBitmap, text_standard, Content::kText, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FaxUnpackerCreatePageBitmap, text_fine, Content::kText, true)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main(), so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();

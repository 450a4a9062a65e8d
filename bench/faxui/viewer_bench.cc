// The fax viewer beside the codec: opening a fine A4 page in the viewer and
// drawing it in a 555 x 300 window at 100 % and at 50 %, against the
// codec's raw decode of the same page (UnpackPage, lines handed to a
// procedure that keeps nothing). Times are ms per page; the counter
// "x_raw_decode" is the viewer's time over the raw decode's.
// Run: build/bench/bench_faxui
#include <benchmark/benchmark.h>

#include <QImage>
#include <chrono>
#include <cstdlib>

#include "faxcodec/unpacker.h"
#include "faxui/fax_viewer.h"
#include "platform/ui/application.h"
#include "platform/ui/forms.h"
#include "tests/faxui/fax_pages.h"
#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string& FinePage() {
  static test_support::ScratchDir dir("bench_faxui");
  static const std::string path = faxui_test::WriteApf(dir.File("fine.apf"), {faxui_test::SamplePage(1, true)}, true);
  return path;
}

double g_raw_decode_seconds = 0;

int KeepNothing(faxcodec::TUnpackerRecord&, std::uint16_t, std::uint8_t*, std::uint32_t, std::uint32_t) {
  return 0;
}

void BM_CodecRawDecode(benchmark::State& state) {
  const std::string& page = FinePage();
  faxcodec::TUnpackerRecord* u = nullptr;
  faxcodec::InitUnpacker(u, nullptr, &KeepNothing);
  faxcodec::ClearUnpackerOptions(*u, faxcodec::ufYield);
  const auto start = Clock::now();
  for (auto _ : state) {
    if (faxcodec::UnpackPage(*u, page, 1) != 0) state.SkipWithError("decode failed");
  }
  g_raw_decode_seconds = std::chrono::duration<double>(Clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  faxcodec::DoneUnpacker(u);
}

// Opens the page anew (as OpenFaxFile does for a new name), zooms it to
// `percent` as the viewer window does, and paints the window's view of it.
void BM_ViewerOpenAndDraw(benchmark::State& state, int percent) {
  const std::string& page = FinePage();
  platform::TForm form;
  form.SetBounds(0, 0, 555, 300);
  auto* viewer = new faxui::TFxFaxViewer(&form);
  viewer->SetAlign(platform::TAlign::alClient);
  viewer->SetAutoScaleMode(faxcodec::TAutoScaleMode::asHalfWidth);
  form.Show();
  QImage screen(viewer->Width(), viewer->Height(), QImage::Format_RGB32);
  const auto start = Clock::now();
  for (auto _ : state) {
    viewer->SetFileName("");
    viewer->SetFileName(page);
    if (percent != 100) {
      viewer->BeginUpdate();
      viewer->SetScaling(true);
      viewer->SetHorizMult(static_cast<std::uint32_t>(percent));
      viewer->SetHorizDiv(100);
      viewer->SetVertMult(static_cast<std::uint32_t>(percent));
      viewer->SetVertDiv(100);
      viewer->EndUpdate();
    }
    viewer->Widget()->render(&screen);
    benchmark::DoNotOptimize(screen.constBits());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  if (viewer->Picture().isNull()) state.SkipWithError("nothing drawn");
  if (g_raw_decode_seconds > 0) state.counters["x_raw_decode"] = seconds / g_raw_decode_seconds;
}

BENCHMARK(BM_CodecRawDecode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewerOpenAndDraw, zoom_100, 100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewerOpenAndDraw, zoom_50, 50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform::TApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

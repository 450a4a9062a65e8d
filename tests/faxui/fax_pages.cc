/*
 * Draws numbered sample pages with Qt and turns them into fax data for tests. A page is drawn at
 * fine resolution, thinned to standard if asked, coded row by row as T.4 and packed into an APF
 * file. The remaining helpers count black pixels in a rendered picture and choose where artifacts
 * are written.
 */
#include "tests/faxui/fax_pages.h"

#include <sys/stat.h>

#include <QFont>
#include <QPainter>
#include <cstdlib>
#include <fstream>

#include "tests/faxcodec/apf_fixture.h"

namespace faxui_test {

namespace {

QImage FinePage(int page) {
  QImage image(kPageWidth, kFineRows, QImage::Format_Grayscale8);
  image.fill(255);
  QPainter p(&image);
  // Without smoothing, edges stay black or white rather than gray, so the threshold in EncodeT4
  // does not shift them.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setRenderHint(QPainter::TextAntialiasing, false);
  p.setPen(QPen(Qt::black, 4));
  p.drawRect(60, 60, kPageWidth - 120, kFineRows - 120);

  QFont heading("DejaVu Sans");
  heading.setPixelSize(72);
  heading.setBold(true);
  p.setFont(heading);
  p.drawText(QRect(100, 110, kPageWidth - 200, 110), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Quorvantis test fax - page %1").arg(page));

  QFont body("DejaVu Sans");
  body.setPixelSize(34);
  p.setFont(body);
  static const char* const kLines[] = {
      "From: Harbinwick test station +1 555 0100",
      "To: Zylo fax-to-e-mail forwarder",
      "",
      "This page was drawn by the tests of the fax windows. It has",
      "a frame, this text in two sizes, a one-pixel line across and",
      "a one-pixel line down, so that zoom and rotation can be seen",
      "and checked by the pixel.",
      "",
      "The quick brown fox jumps over the lazy dog. 0123456789",
      "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG. !?()[]/+-=",
  };
  // Text baselines start here and empty strings also advance by 52, so the tenth line sits at 768,
  // clear of the block at 1000.
  int y = 300;
  for (const char* line : kLines) {
    p.drawText(QPoint(110, y), QString::fromLatin1(line));
    y += 52;
  }
  // A solid block whose width tells the page.
  p.fillRect(110, 1000, 80 * page, 60, Qt::black);
  // Painting must be finished before the image's bytes are written directly.
  p.end();

  // The thin lines, pixel by pixel.
  for (int x = kThinLineLeft; x < kThinLineRight; ++x) image.scanLine(kThinRow)[x] = 0;
  for (int y2 = kThinLineTop; y2 < kThinLineBottom; ++y2) image.scanLine(y2)[kThinColumn] = 0;
  return image;
}

}  // namespace

QImage SamplePage(int page, bool fine) {
  const QImage full = FinePage(page);
  if (fine) return full;
  // Standard row y is fine row 2 * y, so odd fine rows are dropped. Only kPageWidth bytes are
  // copied because scan lines may carry padding.
  QImage standard(kPageWidth, kStandardRows, QImage::Format_Grayscale8);
  for (int y = 0; y < kStandardRows; ++y)
    std::copy_n(full.constScanLine(2 * y), kPageWidth, standard.scanLine(y));
  return standard;
}

Bytes EncodeT4(const QImage& page) {
  const QImage gray = page.convertToFormat(QImage::Format_Grayscale8);
  faxcodec_test::BitWriter w;
  w.Eol();
  std::vector<bool> row(static_cast<std::size_t>(gray.width()));
  for (int y = 0; y < gray.height(); ++y) {
    const uchar* line = gray.constScanLine(y);
    // True means black: gray 127 becomes black, 128 white.
    for (int x = 0; x < gray.width(); ++x) row[static_cast<std::size_t>(x)] = line[x] < 128;
    w.Pixels(row);
    w.Eol();
  }
  w.Rtc();
  return w.bytes();
}

// `fine` only sets the flag on each page; the caller must pass images of matching height.
std::string WriteApf(const std::string& path, const std::vector<QImage>& pages, bool fine) {
  std::vector<faxcodec_test::Page> apf;
  for (const QImage& page : pages)
    apf.push_back({EncodeT4(page), static_cast<std::uint16_t>(fine ? faxcodec::pfFineResolution : 0)});
  const Bytes bytes = faxcodec_test::ApfImage(apf);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The rectangle excludes x1 and y1 and is clipped to the picture: x0 = -5, x1 = 3 checks columns 0
// to 2. Pixels are compared by index, so index 0 must mean black.
int BlackPixels(const QImage& picture, int x0, int y0, int x1, int y1) {
  int black = 0;
  for (int y = std::max(0, y0); y < std::min(y1, picture.height()); ++y)
    for (int x = std::max(0, x0); x < std::min(x1, picture.width()); ++x) black += picture.pixelIndex(x, y) == 0;
  return black;
}

std::string ArtifactPath(const std::string& name) {
  const char* build = std::getenv("ZYLO_BINARY_DIR");
  // With the variable unset or empty, the bare name resolves against the working directory.
  if (build == nullptr || *build == '\0') return name;
  const std::string dir = std::string(build) + "/artifacts";
  ::mkdir(dir.c_str(), 0777);
  return dir + "/" + name;
}

}  // namespace faxui_test

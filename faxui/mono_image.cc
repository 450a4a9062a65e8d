#include "faxui/mono_image.h"

#include <cstring>

namespace faxui {

QImage ToQImage(const faxcodec::MonoBitmap& bitmap) {
  if (bitmap.empty()) return QImage();
  QImage image(static_cast<int>(bitmap.width()), static_cast<int>(bitmap.height()), QImage::Format_Mono);
  if (image.isNull()) return image;
  image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  // Both keep the leftmost pixel in the most significant bit; only the row
  // sizes differ (QImage rounds rows up to 32 bits).
  const std::size_t row_bytes = (bitmap.width() + 7) / 8;
  for (std::uint32_t y = 0; y < bitmap.height(); ++y)
    std::memcpy(image.scanLine(static_cast<int>(y)), bitmap.Row(y), row_bytes);
  return image;
}

}  // namespace faxui

#include "faxcodec/page_bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace faxcodec {

namespace {

constexpr int kNoMemory = -8;
constexpr int kCantMakeBitmap = -8005;
constexpr std::uint32_t kRowBlock = 1024;
// The row store never grows beyond this; a page that needs more gives -8.
constexpr std::uint64_t kMaxRowStoreBytes = 256u << 20;
// When the first block is full, room for this many blocks more is made at
// once, so that a long page (an A4 page at double height needs three
// blocks) is copied only once while it grows.
constexpr std::uint32_t kBlocksAhead = 3;

std::uint8_t White(const TUnpackerRecord& u) { return u.Invert ? 0xFF : 0x00; }

// Swapping with a temporary frees the memory, which clear() would not be bound to do.
void ReleaseRows(TUnpackerRecord& u) {
  std::vector<std::uint8_t>().swap(u.RowStore);
  u.RowBlocks = 0;
}

// Makes room for `blocks` blocks of rows, reserving `ahead` blocks more.
// The store's size grows row by row as AddRow appends, so memory is touched
// only for rows that exist (every byte of a row is written).
int GrowRows(TUnpackerRecord& u, std::uint32_t blocks, std::uint32_t ahead) {
  const std::uint64_t block_bytes = std::uint64_t{kRowBlock} * u.RowBytes;
  if (blocks * block_bytes > kMaxRowStoreBytes) {
    ReleaseRows(u);
    return kNoMemory;
  }
  if (u.RowStore.capacity() < blocks * block_bytes) {
    const std::uint64_t room = std::min(kMaxRowStoreBytes, (blocks + ahead) * block_bytes);
    try {
      u.RowStore.reserve(static_cast<std::size_t>(room));
    } catch (const std::bad_alloc&) {
      ReleaseRows(u);
      return kNoMemory;
    }
  }
  u.RowBlocks = blocks;
  return 0;
}

int StartRows(TUnpackerRecord& u, std::uint16_t page_flags) {
  u.UsedWidth = 1;
  u.Rows = 0;
  u.RowBytes = (page_flags & pfWideLine) ? 256 : 216;
  ReleaseRows(u);
  return GrowRows(u, 1, 0);
}

int AddRow(TUnpackerRecord& u, const std::uint8_t* data, std::uint32_t len) {
  if (u.RowBlocks == 0) return kNoMemory;
  if (u.Rows > 0 && u.Rows % kRowBlock == 0) {
    const int code = GrowRows(u, u.RowBlocks + 1, kBlocksAhead);
    if (code != 0) return code;
  }
  const std::uint8_t white = White(u);
  const std::uint32_t n = std::min(len, u.RowBytes);
  u.RowStore.insert(u.RowStore.end(), data, data + n);
  u.RowStore.insert(u.RowStore.end(), u.RowBytes - n, white);
  const std::uint8_t* row = u.RowStore.data() + std::size_t{u.Rows} * u.RowBytes;
  ++u.Rows;
  std::uint32_t used = n;
  const std::uint64_t white8 = white ? ~std::uint64_t{0} : 0;
  while (used >= 8) {
    std::uint64_t tail;
    std::memcpy(&tail, row + used - 8, 8);
    if (tail != white8) break;
    used -= 8;
  }
  while (used > 0 && row[used - 1] == white) --used;
  u.UsedWidth = std::max(u.UsedWidth, used);
  return 0;
}

// Moves every row to its used width rounded up to an even byte count.
int CompactRows(TUnpackerRecord& u) {
  const std::uint32_t used = u.UsedWidth;
  const std::uint32_t w = (used + 1) & ~1u;
  std::uint8_t* rows = u.RowStore.data();
  // Works in place, from the first row up: a row's target never lies past its source, so unread
  // rows stay intact. With 107 used bytes of 216, w is 108 and row 2 moves from offset 432 to 216.
  // Row 0 already lies in place, its pad byte white.
  for (std::uint32_t r = 1; r < u.Rows; ++r) {
    std::memmove(rows + std::size_t{r} * w, rows + std::size_t{r} * u.RowBytes, used);
    if (used & 1) rows[std::size_t{r} * w + used] = White(u);
  }
  // The rounded width becomes the stride that FinishRows passes to FromRows.
  u.UsedWidth = w;
  u.RowStore.resize(std::size_t{w} * u.Rows);  // shrinking never allocates
  return 0;
}

int ScalePageBitmap(TUnpackerRecord& u) {
  if (u.BitmapWidth == 0 || u.BitmapHeight == 0) return 0;
  // A divisor of 0 counts as 1.
  const std::uint32_t hdiv = u.HorizDiv ? u.HorizDiv : 1;
  const std::uint32_t vdiv = u.VertDiv ? u.VertDiv : 1;
  // Multiplying before dividing keeps the fraction: 1728 * 3 / 2 is 2592, while 3 / 2 alone would
  // truncate to 1.
  const std::uint32_t width = (u.BitmapWidth * u.HorizMult) / hdiv;
  const std::uint32_t height = (u.BitmapHeight * u.VertMult) / vdiv;
  MonoBitmap scaled;
  if (!StretchMonoBitmap(u.Bitmap, width, height, &scaled)) {
    u.Bitmap = MonoBitmap();
    return kCantMakeBitmap;
  }
  u.Bitmap = std::move(scaled);
  u.BitmapWidth = width;
  u.BitmapHeight = height;
  return 0;
}

int FinishRows(TUnpackerRecord& u) {
  u.BitmapWidth = u.BitmapHeight = 0;
  u.Bitmap = MonoBitmap();
  // A page without lines is a success with an empty bitmap.
  if (u.Rows == 0) {
    ReleaseRows(u);
    return 0;
  }
  int code = CompactRows(u);
  if (code != 0) return code;
  u.BitmapWidth = u.UsedWidth * 8;
  u.BitmapHeight = u.Rows;
  // The bitmap takes over the store's buffer, so the rows are not copied again.
  u.Bitmap = MonoBitmap::FromRows(u.BitmapWidth, u.Rows, u.UsedWidth, std::move(u.RowStore));
  ReleaseRows(u);
  // Equal factors such as 2:2 count as 1:1 and skip the stretch.
  if (u.HorizMult == u.HorizDiv && u.VertMult == u.VertDiv) return 0;
  return ScalePageBitmap(u);
}

// Puts the caller's line procedure back and drops the collector's state on
// every way out.
class CollectorScope {
 public:
  explicit CollectorScope(TUnpackerRecord& u) : u_(u) {
    u_.SavedOutputLineProc = u_.OutputLineProc;
    u_.OutputLineProc = CollectRow;
  }
  ~CollectorScope() {
    u_.OutputLineProc = u_.SavedOutputLineProc;
    // Left set, it would invert the lines of a later plain UnpackPage call.
    u_.Invert = false;
    ReleaseRows(u_);
  }
  CollectorScope(const CollectorScope&) = delete;
  CollectorScope& operator=(const CollectorScope&) = delete;

 private:
  TUnpackerRecord& u_;
};

}  // namespace

int CollectRow(TUnpackerRecord& u, std::uint16_t flags, std::uint8_t* data,
               std::uint32_t len, std::uint32_t) {
  if (flags & ulStarting) return StartRows(u, u.PageHeader.PageFlags);
  if (flags & ulEnding) return FinishRows(u);
  return AddRow(u, data, len);
}

int UnpackPageToBitmap(TUnpackerRecord& u, const std::string& file_name, std::uint32_t page,
                       TUnpackedBitmap& bitmap, bool invert) {
  u.PageNum = page;
  CollectorScope scope(u);
  u.PageLength = 0;
  u.BytesRead = 0;
  TApfPageHeader header;
  int code = ReadPageHeader(u, file_name, page, header);
  if (code != 0) return code;
  u.PageLength = static_cast<std::int32_t>(header.DataLength);
  u.PageHeader = header;  // the start notice sizes the rows by its flags
  code = OutputLine(u, ulStarting);
  if (code != 0) return code;
  u.Invert = invert;
  code = UnpackPage(u, file_name, page);
  if (code != 0) return code;
  // UnpackPage sends no notices itself, so the bitmap is only built here. A decode stopped by
  // ufAbort also returns 0 and gets here, giving a bitmap of the rows collected so far.
  code = OutputLine(u, ulEnding);
  if (code != 0) {
    u.Bitmap = MonoBitmap();
    return code;
  }
  bitmap.Width = u.BitmapWidth;
  bitmap.Height = u.BitmapHeight;
  bitmap.Bitmap = std::move(u.Bitmap);
  // A move takes the pixels but leaves the old dimensions behind; assigning a fresh bitmap resets
  // both.
  u.Bitmap = MonoBitmap();
  return 0;
}

}  // namespace faxcodec

// Expands arbitrary bytes as a stored item: a damaged item must be refused
// without reading or writing out of bounds. Whatever the input, compressing
// it and expanding the result must give it back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/lzrw1kh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string expanded;
  (void)store::ExpandItem(input, &expanded);

  std::string back;
  if (!store::ExpandItem(store::CompressItem(input), &back) || back != input) std::abort();
  return 0;
}

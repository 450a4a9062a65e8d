// The one-dimensional Modified Huffman code tables of ITU-T T.4.
#pragma once

#include <cstdint>

namespace faxcodec {

// One code: `bits` holds its `length` bits with the code's first bit as the
// most significant of them.
struct T4Code {
  std::uint16_t bits;
  std::uint8_t length;
};

// Terminating codes, index = run length 0..63.
extern const T4Code kWhiteTerminating[64];
extern const T4Code kBlackTerminating[64];
// Make-up codes, index i = run length (i + 1) * 64: 64..1728 of each colour,
// then the extended make-up codes 1792..2560 that both colours share.
extern const T4Code kWhiteMakeUp[40];
extern const T4Code kBlackMakeUp[40];
// End of line, 000000000001.
inline constexpr T4Code kEol = {0x001, 12};

}  // namespace faxcodec

// A second T.4 decoder, kept deliberately plain, to check the codec's fast
// one against: it takes one bit at a time, matches the bits gathered so far
// against the Modified Huffman tables by search (no trees, no byte table),
// and draws every run as pixels into an array of one entry per pixel (no
// colour-change bits). It shares only the code tables with the codec.
//
// It decodes one page's data as the codec does with every option off (no
// doubling, halving, inversion or blank-line compression): runs before the
// first EOL are ignored, a line is handed out at an EOL when it came to
// exactly 216 or 256 whole bytes, a bad code (13 bits that start no code)
// skips the 1 bits that follow it, any number of fill zeros before an EOL
// is absorbed, a run that would not fit into 4096 pixels is ignored, and
// the page ends behind the byte after which three EOLs have come with no
// run code between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace faxcodec_test {

// The lines of a page: bytes of 8 pixels, the leftmost in the most
// significant bit, 1 = black.
std::vector<std::vector<std::uint8_t>> ReferenceDecode(const std::uint8_t* data,
                                                       std::size_t size);

}  // namespace faxcodec_test

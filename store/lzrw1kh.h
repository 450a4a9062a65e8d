// Item compression: LZRW1-KH in independent blocks of at most 32,768 input
// bytes, each stored as a 16-bit little-endian length L and L block bytes.
//
// Block byte 0 is 0x40 (compressed) or 0x80 (stored: the input follows
// unchanged). A compressed block is groups of up to 16 items, each group led
// by a 16-bit control word, high byte first, bit 15 for the first item:
//   bit 0: literal, 1 byte;
//   bit 1: copy, 2 bytes B0 B1: offset B0*16 + (B1 >> 4) in 1..4095 back in
//          the output, length (B1 & 15) + 3;
//   bit 1 with offset field 0: run, 4 bytes 0, (count-16) high byte first,
//          the byte to repeat; count 16..4095.
// The encoding is fixed byte for byte: items written here are read by other
// implementations of the record file and the other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace store {

// Input bytes per block; every block of an item but the last holds exactly
// this many.
inline constexpr std::size_t kLzrwBlockSize = 32768;
// Room the block compressor may use beyond its input before it gives up and
// stores the block instead.
inline constexpr std::size_t kLzrwOutputSlack = 6;
// Entries of the compressor's hash table (signed 16-bit input positions).
inline constexpr std::size_t kLzrwHashSize = 4096;
// The largest item kept compressed: 2,048 blocks. A block of 37 bytes can
// expand to a whole block, so without this bound a small crafted item
// could ask for about 885 times its stored size.
inline constexpr std::size_t kLzrwMaxItemSize = 2048 * kLzrwBlockSize;

// Compresses input[0, n) (1 <= n <= kLzrwBlockSize) into output, which must
// hold n + kLzrwOutputSlack bytes; `table` is the caller's scratch hash table
// of kLzrwHashSize entries. Returns the block length L: at most n + 1, n + 1
// exactly when the block is stored. Reads no byte at or past input + n.
std::size_t LZRWCompressBlock(const std::uint8_t* input, std::size_t n,
                              std::uint8_t* output, std::int16_t* table);

// Expands the block block[0, len) into output, which holds `capacity` bytes.
// On success sets *out_len to the expanded size and returns true; returns
// false, with nothing promised about output, when the block is damaged: an
// item or control word cut off by the block's end, a copy reaching before
// the output's start, or an expansion beyond `capacity`. A block of 0 or 1
// bytes expands to nothing.
bool LZRWDecompressBlock(const std::uint8_t* block, std::size_t len,
                         std::uint8_t* output, std::size_t capacity,
                         std::size_t* out_len);

// The stored form of `item`: (L, block) pairs, one block per 32,768 input
// bytes, the last holding the rest; an empty item gives an empty result.
std::string CompressItem(std::string_view item);

// Expands the stored form `stored` into *item (replacing its contents).
// Returns false on corrupt input (a cut length prefix or block, a damaged
// block, a block expanding to more than 32,768 bytes) and on an item that
// would expand beyond kLzrwMaxItemSize; *item then holds the blocks
// expanded before the fault and must not be used.
bool ExpandItem(std::string_view stored, std::string* item);

}  // namespace store

// Password digest and the record-file cipher.
//
// A protected container stores the check value SHA-1(SHA-1(password)) and
// enciphers its data and index parts with a key stream seeded from the key
// SHA-1(password). The cipher is weak by today's standards, but it is the
// stored format of existing files and is kept exactly: a linear congruential
// generator (x * 1664525 + 1013904223 mod 2^32) XORed over the buffer, a
// 32-bit little-endian word at a time, then byte by byte for the tail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace store {

using Sha1Digest = std::array<std::uint8_t, 20>;

// SHA-1 (FIPS 180-1) of the bytes of s, in the standard byte order.
Sha1Digest SHA1OfString(std::string_view s);

// Enciphers or deciphers buf[0, len) in place with a key stream seeded from
// `key`; applying it twice restores the bytes. Every call starts the key
// stream afresh, so splitting a buffer into two calls gives other bytes.
void CipherBuffer(std::uint8_t* buf, std::size_t len, const Sha1Digest& key);

// The cipher key of a password: SHA-1 of its characters (one byte each).
Sha1Digest PasswordKey(std::string_view password);

// The check value stored in a protected container: SHA-1 of the 20 key
// bytes. It depends on the password alone.
Sha1Digest PasswordCheck(std::string_view password);

// Length of the chunks in which a container part of `part_size` bytes is
// enciphered: the size clamped to 1,024..524,288. The part is enciphered as
// part_size / chunk chunks of that length and one chunk of the rest, each
// with its own run of the key stream. This length belongs to the stored
// format: it never depends on the size of the copy buffer actually obtained.
std::size_t CipherChunkSize(std::uint64_t part_size);

// Enciphers or deciphers one container part as it streams through copy
// buffers of any size: the key stream restarts at every multiple of
// CipherChunkSize(part_size) bytes of the part, wherever the buffers split
// it, so the result equals CipherBuffer applied chunk by chunk.
class PartCipher {
 public:
  PartCipher(const Sha1Digest& key, std::uint64_t part_size);

  // Processes the next len bytes of the part in place. The total over all
  // calls must not exceed part_size.
  void Apply(std::uint8_t* buf, std::size_t len);

 private:
  void StartChunk();

  std::uint32_t seed_;
  std::uint64_t part_size_;
  std::uint64_t chunk_size_;
  std::uint64_t done_ = 0;        // bytes of the part processed so far
  std::uint64_t chunk_left_ = 0;  // bytes left in the current chunk
  std::uint64_t word_bytes_ = 0;  // bytes of the current chunk covered by words
  std::uint64_t in_chunk_ = 0;    // bytes of the current chunk processed
  std::uint32_t state_ = 0;
};

}  // namespace store

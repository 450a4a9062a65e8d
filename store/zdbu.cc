/*
 * Turns passwords into SHA-1 digests and XORs a generated key stream over buffers. CipherBuffer
 * covers a buffer in one run; PartCipher yields the same bytes for data arriving in pieces,
 * carrying position and generator state between Apply calls. Both start from Seed and advance with
 * Step, so changing either makes existing data undecipherable.
 */
#include "store/zdbu.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace store {

namespace {

constexpr std::uint64_t kMinChunk = 1024;
constexpr std::uint64_t kMaxChunk = 524288;

inline std::uint32_t Step(std::uint32_t state) {
  return state * 1664525u + 1013904223u;
}

// Folds the 20 key bytes into 32 bits by XORing five little-endian words, independent of the
// host's byte order.
std::uint32_t Seed(const Sha1Digest& key) {
  std::uint32_t s = 0;
  for (std::size_t i = 0; i < key.size(); i += 4) {
    s ^= static_cast<std::uint32_t>(key[i]) |
         (static_cast<std::uint32_t>(key[i + 1]) << 8) |
         (static_cast<std::uint32_t>(key[i + 2]) << 16) |
         (static_cast<std::uint32_t>(key[i + 3]) << 24);
  }
  return s;
}

}  // namespace

Sha1Digest SHA1OfString(std::string_view s) {
  Sha1Digest digest{};
  unsigned int len = 0;
  if (EVP_Digest(s.data(), s.size(), digest.data(), &len, EVP_sha1(), nullptr) != 1 ||
      len != digest.size()) {
    throw std::runtime_error("SHA-1 digest failed");
  }
  return digest;
}

void CipherBuffer(std::uint8_t* buf, std::size_t len, const Sha1Digest& key) {
  std::uint32_t state = Seed(key);
  const std::size_t words = len / 4;
  for (std::size_t w = 0; w < words; ++w, buf += 4) {
    state = Step(state);
    buf[0] ^= static_cast<std::uint8_t>(state);
    buf[1] ^= static_cast<std::uint8_t>(state >> 8);
    buf[2] ^= static_cast<std::uint8_t>(state >> 16);
    buf[3] ^= static_cast<std::uint8_t>(state >> 24);
  }
  // Each tail byte takes a fresh step and uses only its low byte: 10 bytes need two word steps,
  // then two more.
  for (std::size_t k = 0; k < len % 4; ++k) {
    state = Step(state);
    buf[k] ^= static_cast<std::uint8_t>(state);
  }
}

Sha1Digest PasswordKey(std::string_view password) {
  return SHA1OfString(password);
}

Sha1Digest PasswordCheck(std::string_view password) {
  const Sha1Digest key = PasswordKey(password);
  return SHA1OfString(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

// A part of 600,000 bytes gets chunks of 524,288 and 75,712; one of 10 bytes gets 1,024, which
// StartChunk cuts to 10.
std::size_t CipherChunkSize(std::uint64_t part_size) {
  return static_cast<std::size_t>(std::clamp(part_size, kMinChunk, kMaxChunk));
}

PartCipher::PartCipher(const Sha1Digest& key, std::uint64_t part_size)
    : seed_(Seed(key)), part_size_(part_size), chunk_size_(CipherChunkSize(part_size)) {}

void PartCipher::StartChunk() {
  chunk_left_ = std::min(chunk_size_, part_size_ - done_);
  word_bytes_ = chunk_left_ / 4 * 4;
  in_chunk_ = 0;
  state_ = seed_;
}

void PartCipher::Apply(std::uint8_t* buf, std::size_t len) {
  while (len > 0) {
    if (chunk_left_ == 0) {
      StartChunk();
      if (chunk_left_ == 0) return;  // past the end of the part
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, chunk_left_));
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint64_t o = in_chunk_ + k;
      if (o < word_bytes_) {
        // The offset within the chunk, not within buf, picks the state byte, so a word split
        // between two calls continues with the same state.
        if ((o & 3) == 0) state_ = Step(state_);
        buf[k] ^= static_cast<std::uint8_t>(state_ >> (8 * (o & 3)));
      } else {
        state_ = Step(state_);
        buf[k] ^= static_cast<std::uint8_t>(state_);
      }
    }
    buf += n;
    len -= n;
    in_chunk_ += n;
    chunk_left_ -= n;
    done_ += n;
  }
}

}  // namespace store

#include "store/zdbu.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace store {
namespace {

std::string Hex(const Sha1Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto b : d) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

TEST(ZdbuTest, Sha1Vectors) {
  const struct {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(SHA1OfString(c.in)), c.hex) << c.in.substr(0, 20);
}

TEST(ZdbuTest, KeyAndCheckValueOfAPassword) {
  EXPECT_EQ(Hex(PasswordKey("Zylo secret")), "20d4f585e1f00072c78dbae3dc479a1ed536b736");
  EXPECT_EQ(Hex(PasswordCheck("Zylo secret")), "bfbe75bcddea521299d9ba9635c030f9b099f356");
  EXPECT_NE(PasswordCheck("Zylo secret"), PasswordCheck("zylo secret"));
}

TEST(ZdbuTest, CipherKeyStream) {
  // A zero key seeds the generator with 0, whose sequence is the published
  // one: 3C6EF35F, 47502932, D1CCF6E9, AAF95334.
  const Sha1Digest zero{};
  std::vector<std::uint8_t> untouched{1, 2, 3};  // a length of 0 changes nothing
  CipherBuffer(untouched.data(), 0, zero);
  EXPECT_EQ(untouched, (std::vector<std::uint8_t>{1, 2, 3}));

  std::vector<std::uint8_t> three(3, 0);  // three byte steps, no word step
  CipherBuffer(three.data(), three.size(), zero);
  EXPECT_EQ(three, (std::vector<std::uint8_t>{0x5F, 0x32, 0xE9}));

  std::vector<std::uint8_t> seven(7, 0);  // one word, then three bytes
  CipherBuffer(seven.data(), seven.size(), zero);
  EXPECT_EQ(seven, (std::vector<std::uint8_t>{0x5F, 0xF3, 0x6E, 0x3C, 0x32, 0xE9, 0x34}));

  // The seed is the XOR of the key's five little-endian words.
  Sha1Digest key{};
  key[0] = 0x01;
  key[19] = 0x80;  // seed 0x80000001
  std::vector<std::uint8_t> one(1, 0);
  CipherBuffer(one.data(), 1, key);
  EXPECT_EQ(one[0], static_cast<std::uint8_t>(0x80000001u * 1664525u + 1013904223u));
}

TEST(ZdbuTest, CipherIsItsOwnInverseAndRestartsPerCall) {
  const Sha1Digest key = PasswordKey("pw");
  std::mt19937 rng(5);
  std::vector<std::uint8_t> plain(1001);
  for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
  auto buf = plain;
  CipherBuffer(buf.data(), buf.size(), key);
  EXPECT_NE(buf, plain);
  CipherBuffer(buf.data(), buf.size(), key);
  EXPECT_EQ(buf, plain);

  auto whole = plain, split = plain;
  CipherBuffer(whole.data(), whole.size(), key);
  CipherBuffer(split.data(), 500, key);
  CipherBuffer(split.data() + 500, split.size() - 500, key);
  EXPECT_NE(whole, split);
}

TEST(ZdbuTest, ChunkSizeOfAPart) {
  EXPECT_EQ(CipherChunkSize(0), 1024u);
  EXPECT_EQ(CipherChunkSize(10), 1024u);
  EXPECT_EQ(CipherChunkSize(5000), 5000u);
  EXPECT_EQ(CipherChunkSize(524288), 524288u);
  EXPECT_EQ(CipherChunkSize(5000000), 524288u);
}

// Any split of a part into copy buffers enciphers it exactly as the stored
// format's chunks do, so a file written with a smaller buffer (memory
// pressure) stays readable.
TEST(ZdbuTest, PartCipherFollowsLogicalChunksWhateverTheBuffers) {
  const Sha1Digest key = PasswordKey("Zylo secret");
  std::mt19937 rng(11);
  const std::size_t sizes[] = {0, 3, 1000, 1027, 524288, 524289, 2 * 524288 + 5};
  for (std::size_t p : sizes) {
    SCOPED_TRACE(p);
    std::vector<std::uint8_t> plain(p);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());

    auto expected = plain;
    const std::size_t chunk = CipherChunkSize(p);
    for (std::size_t at = 0; at < p; at += chunk) {
      CipherBuffer(expected.data() + at, std::min(chunk, p - at), key);
    }
    for (std::size_t buffer : {std::size_t{1}, std::size_t{7}, std::size_t{1024}, std::size_t{65536},
                               std::size_t{262144}, std::size_t{1} << 20}) {
      auto got = plain;
      PartCipher cipher(key, p);
      for (std::size_t at = 0; at < p; at += buffer) {
        cipher.Apply(got.data() + at, std::min(buffer, p - at));
      }
      ASSERT_EQ(got, expected) << "buffer " << buffer;
    }
  }
  // One byte past 524,288: the last byte starts the key stream again.
  std::vector<std::uint8_t> part(524289, 0);
  PartCipher(key, part.size()).Apply(part.data(), part.size());
  std::uint8_t lone = 0;
  CipherBuffer(&lone, 1, key);
  EXPECT_EQ(part.back(), lone);
  std::vector<std::uint8_t> whole(524288, 0);
  CipherBuffer(whole.data(), whole.size(), key);
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), part.begin()));
}

}  // namespace
}  // namespace store

#include "store/lzrw1kh.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace store {
namespace {

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

std::string Random(std::size_t n, std::mt19937& rng, int alphabet = 256) {
  std::uniform_int_distribution<int> d(0, alphabet - 1);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(d(rng));
  return s;
}

// Splits a stored item into its blocks (without the length prefixes).
std::vector<std::string> Blocks(const std::string& stored) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p + 2 <= stored.size()) {
    std::size_t len = static_cast<std::uint8_t>(stored[p]) |
                      (static_cast<std::size_t>(static_cast<std::uint8_t>(stored[p + 1])) << 8);
    out.push_back(stored.substr(p + 2, len));
    p += 2 + len;
  }
  EXPECT_EQ(p, stored.size());
  return out;
}

struct Vector {
  const char* name;
  std::string item;
  std::string stored;
};

TEST(Lzrw1khTest, KnownByteVectors) {
  const Vector vectors[] = {
      {"empty", "", ""},
      {"40 equal bytes: one run item", std::string(40, 'X'),
       Bytes({0x07, 0x00, 0x40, 0x80, 0x00, 0x00, 0x00, 0x18, 'X'})},
      {"abcabcabcabc: three literals and a copy", "abcabcabcabc",
       Bytes({0x08, 0x00, 0x40, 0x10, 0x00, 'a', 'b', 'c', 0x00, 0x36})},
      {"three different bytes: stored", "xyz",
       Bytes({0x04, 0x00, 0x80, 'x', 'y', 'z'})},
      {"15 equal bytes: literal then copy at offset 1", std::string(15, 'q'),
       // 'q' literal, copy offset 1 length 14: word 1*16 + 11 = 0x001B.
       Bytes({0x06, 0x00, 0x40, 0x40, 0x00, 'q', 0x00, 0x1B})},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(CompressItem(v.item), v.stored);
    std::string back = "junk";
    ASSERT_TRUE(ExpandItem(v.stored, &back));
    EXPECT_EQ(back, v.item);
  }
}

TEST(Lzrw1khTest, BlockFraming) {
  std::mt19937 rng(7);
  // 100,000 bytes: blocks of 32,768 x 3 and 1,696 input bytes.
  const std::string big = Random(100000, rng, 4);
  std::size_t expanded_total = 0;
  const auto blocks = Blocks(CompressItem(big));
  ASSERT_EQ(blocks.size(), 4u);
  std::vector<std::size_t> sizes;
  for (const auto& b : blocks) {
    std::string out(kLzrwBlockSize, '\0');
    std::size_t got = 0;
    ASSERT_TRUE(LZRWDecompressBlock(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(),
                                    reinterpret_cast<std::uint8_t*>(out.data()), out.size(), &got));
    sizes.push_back(got);
    expanded_total += got;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{32768, 32768, 32768, 1696}));
  EXPECT_EQ(expanded_total, big.size());

  // An incompressible full block is stored as 32,769 bytes under that prefix.
  const std::string noise = Random(kLzrwBlockSize, rng);
  const std::string stored = CompressItem(noise);
  ASSERT_EQ(stored.size(), 2 + 32769u);
  EXPECT_EQ(static_cast<std::uint8_t>(stored[0]) | (static_cast<std::uint8_t>(stored[1]) << 8), 32769);
  EXPECT_EQ(static_cast<std::uint8_t>(stored[2]), 0x80);
  EXPECT_EQ(stored.substr(3), noise);
}

TEST(Lzrw1khTest, LongRunsSplitIntoRunItems) {
  // 4,095 + 4,095 + 10 equal bytes: two maximal run items, then a literal and
  // a copy at offset 1 for the last ten.
  const std::string item(4095 * 2 + 10, '\x55');
  const auto blocks = Blocks(CompressItem(item));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], Bytes({0x40, 0xD0, 0x00, 0x00, 0x0F, 0xEF, 0x55, 0x00, 0x0F, 0xEF, 0x55,
                              0x55, 0x00, 0x16}));
  std::string back;
  ASSERT_TRUE(ExpandItem(CompressItem(item), &back));
  EXPECT_EQ(back, item);
}

TEST(Lzrw1khTest, RandomRoundTripsAtBlockBoundaries) {
  std::mt19937 rng(1234);
  const std::size_t sizes[] = {1, 2, 3, 4, 17, 18, 19, 4095, 4096, 4097,
                               kLzrwBlockSize - 1, kLzrwBlockSize, kLzrwBlockSize + 1,
                               2 * kLzrwBlockSize, 2 * kLzrwBlockSize + 3, 100000};
  const int alphabets[] = {1, 2, 16, 256};
  for (std::size_t n : sizes) {
    for (int a : alphabets) {
      SCOPED_TRACE(testing::Message() << "size " << n << " alphabet " << a);
      const std::string item = Random(n, rng, a);
      const std::string stored = CompressItem(item);
      // No block grows by more than its one flag byte.
      EXPECT_LE(stored.size(), n + 3 * ((n + kLzrwBlockSize - 1) / kLzrwBlockSize));
      std::string back;
      ASSERT_TRUE(ExpandItem(stored, &back));
      ASSERT_EQ(back, item);
    }
  }
  // Text-like data with long-range repeats exercises copies at all offsets.
  std::string text;
  while (text.size() < 3 * kLzrwBlockSize) text += "Fax received from " + std::to_string(rng() % 5000) + "; ";
  std::string back;
  ASSERT_TRUE(ExpandItem(CompressItem(text), &back));
  EXPECT_EQ(back, text);
  EXPECT_LT(CompressItem(text).size(), text.size() / 2);
}

TEST(Lzrw1khTest, CorruptInputIsRefused) {
  const std::string good = CompressItem("abcabcabcabc");  // 08 00 40 10 00 a b c 00 36
  struct Case {
    const char* name;
    std::string stored;
  } cases[] = {
      {"length prefix cut", Bytes({0x08})},
      {"block shorter than its prefix", good.substr(0, good.size() - 1)},
      {"copy cut off", Bytes({0x05, 0x00, 0x40, 0x80, 0x00, 0x00})},
      {"run cut off", Bytes({0x05, 0x00, 0x40, 0x80, 0x00, 0x00, 0x00})},
      {"first control word cut off", Bytes({0x02, 0x00, 0x40, 0x80})},
      {"copy before the output start", Bytes({0x05, 0x00, 0x40, 0x80, 0x00, 0x00, 0x10})},
      {"copy reaching one byte too far back",
       Bytes({0x06, 0x00, 0x40, 0x40, 0x00, 'a', 0x00, 0x20})},
      {"run beyond the block output",
       // Three runs of 4,111 and literals: more than 32,768 bytes from one block.
       [] {
         std::string b = Bytes({0x40, 0xFF, 0xFF});
         for (int i = 0; i < 16; ++i) b += Bytes({0x00, 0x0F, 0xFF, 'r'});
         std::string s;
         s.push_back(static_cast<char>(b.size()));
         s.push_back(static_cast<char>(b.size() >> 8));
         return s + b;
       }()},
      {"control word with no item after it",
       [] {
         std::string b = Bytes({0x40, 0x00, 0x00});
         b += std::string(16, 'l');
         b += Bytes({0x00, 0x00});
         std::string s;
         s.push_back(static_cast<char>(b.size()));
         s.push_back(0);
         return s + b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_FALSE(ExpandItem(c.stored, &out));
  }
  // A stored block longer than a block's input is refused too.
  std::string stored_big = Bytes({0x02, 0x80, 0x80});
  stored_big += std::string(32769, 'z');
  std::string out;
  EXPECT_FALSE(ExpandItem(stored_big, &out));
  // Blocks of 0 and 1 bytes expand to nothing and are accepted.
  ASSERT_TRUE(ExpandItem(Bytes({0x00, 0x00, 0x01, 0x00, 0x40}), &out));
  EXPECT_TRUE(out.empty());
}

TEST(Lzrw1khTest, CompressorReadsNothingPastItsInput) {
  // The input ends at the end of its own allocation; under ASan any read of
  // the bytes beyond (by the hash of the last two positions) is reported.
  std::mt19937 rng(99);
  for (std::size_t n = 1; n <= 64; ++n) {
    std::vector<std::uint8_t> in(n);
    for (auto& b : in) b = static_cast<std::uint8_t>(rng() % 3);
    std::vector<std::uint8_t> out(n + kLzrwOutputSlack);
    std::vector<std::int16_t> table(kLzrwHashSize);
    const std::size_t len = LZRWCompressBlock(in.data(), n, out.data(), table.data());
    ASSERT_LE(len, n + 1);
    std::vector<std::uint8_t> back(kLzrwBlockSize);
    std::size_t got = 0;
    ASSERT_TRUE(LZRWDecompressBlock(out.data(), len, back.data(), back.size(), &got));
    back.resize(got);
    EXPECT_EQ(back, in);
  }
}

}  // namespace
}  // namespace store

// Protected data: a secret comes back from its blob under the same user's
// key; a blob under another key, a missing key, a cut or changed blob are
// refused and leave the output alone; the key file is private and never
// replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/services/config_folder.h"
#include "platform/services/data_protection.h"
#include "tests/support/scratch_dir.h"

namespace platform {
namespace {

class DataProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override { SetConfigFolder(scratch.File("user1")); }
  void TearDown() override { SetConfigFolder(""); }
  std::string KeyFile() const { return ConfigFolder() + "/protect.key"; }
  test_support::ScratchDir scratch{"protect"};
};

TEST_F(DataProtectionTest, SecretsComeBackAndEveryBlobHasItsOwnNonce) {
  for (const std::string& secret : {std::string(), std::string("pa\0ss", 5), std::string(1000, '\xe9')}) {
    SCOPED_TRACE(secret.size());
    std::string blob, again;
    ASSERT_TRUE(Protect(secret, blob));
    ASSERT_TRUE(Protect(secret, again));
    EXPECT_EQ(blob.substr(0, 4), std::string("ZPD\x01", 4));
    EXPECT_EQ(blob.size(), 4 + 12 + secret.size() + 16);
    EXPECT_NE(blob.substr(4, 12), again.substr(4, 12));
    if (!secret.empty()) {
      EXPECT_EQ(blob.find(secret), std::string::npos);
    }
    std::string out = "old";
    ASSERT_TRUE(Unprotect(blob, out));
    EXPECT_EQ(out, secret);
  }
  struct stat st;
  ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST_F(DataProtectionTest, AnotherUsersKeyOrNoKeyOpensNothing) {
  std::string blob;
  ASSERT_TRUE(Protect("secret", blob));
  std::string out = "untouched";
  SetConfigFolder(scratch.File("user2"));
  EXPECT_FALSE(Unprotect(blob, out));  // no key at all: none is made by reading
  struct stat st;
  EXPECT_NE(::stat(KeyFile().c_str(), &st), 0);
  std::string own;
  ASSERT_TRUE(Protect("other", own));  // user2 now has a key of its own
  EXPECT_FALSE(Unprotect(blob, out));
  EXPECT_EQ(out, "untouched");
}

TEST_F(DataProtectionTest, CutOrChangedBlobsAreRefused) {
  const std::string secret = "dial-up password";
  std::string blob;
  ASSERT_TRUE(Protect(secret, blob));
  std::string out = "untouched";
  for (size_t cut = 0; cut < blob.size(); ++cut)
    EXPECT_FALSE(Unprotect(blob.substr(0, cut), out)) << "cut to " << cut;
  // One changed bit in the header, the nonce, the ciphertext, the tag.
  for (size_t at : {size_t{0}, size_t{3}, size_t{4}, size_t{15}, size_t{16}, blob.size() - 17, blob.size() - 1}) {
    std::string changed = blob;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_FALSE(Unprotect(changed, out)) << "byte " << at;
  }
  EXPECT_FALSE(Unprotect(blob + "x", out));
  EXPECT_EQ(out, "untouched");
}

TEST_F(DataProtectionTest, DamagedKeyFileIsNeverReplaced) {
  EnsureConfigFolder();
  std::ofstream(KeyFile(), std::ios::binary) << "short";
  std::string blob;
  EXPECT_FALSE(Protect("secret", blob));
  EXPECT_TRUE(blob.empty());
  struct stat st;
  ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
}

}  // namespace
}  // namespace platform

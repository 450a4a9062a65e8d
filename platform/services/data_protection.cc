#include "platform/services/data_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLockFile>
#include <QSaveFile>
#include <array>
#include <limits>
#include <memory>
#include <stdexcept>

#include "platform/base/posix_file.h"
#include "platform/services/config_folder.h"

namespace platform {
namespace {

constexpr unsigned char kHeader[4] = {'Z', 'P', 'D', 0x01};
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kOverhead = sizeof kHeader + kNonceSize + kTagSize;
constexpr int kLockWaitMs = 10000;

// The key, wiped when it goes out of scope.
class Key {
 public:
  Key() = default;
  ~Key() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  unsigned char* data() { return bytes_.data(); }

 private:
  std::array<unsigned char, kKeySize> bytes_{};
};

std::string KeyPath() { return ConfigFolder() + "/protect.key"; }

// Reads the key file; false when it is missing, unreadable or not exactly
// one key long.
bool ReadKey(Key& key) {
  const int fd = ::open(KeyPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<unsigned char, kKeySize + 1> buf{};
  size_t got = 0;
  const int rc = ReadFully(fd, buf.data(), buf.size(), &got);
  ::close(fd);
  const bool ok = rc == 0 && got == kKeySize;
  if (ok) std::copy(buf.begin(), buf.begin() + kKeySize, key.data());
  OPENSSL_cleanse(buf.data(), buf.size());
  return ok;
}

// Reads the key, making the key file when there is none; the lock keeps two
// processes from each making a key of their own.
bool ReadOrMakeKey(Key& key) {
  if (ReadKey(key)) return true;
  try {
    EnsureConfigFolder();
  } catch (const std::runtime_error&) {
    return false;
  }
  QLockFile lock(QString::fromStdString(KeyPath() + ".lock"));
  if (!lock.tryLock(kLockWaitMs)) return false;
  if (ReadKey(key)) return true;  // made by another process meanwhile
  struct stat st;
  if (::stat(KeyPath().c_str(), &st) == 0) return false;  // there, but not a key: never replace it
  if (RAND_bytes(key.data(), static_cast<int>(kKeySize)) != 1) return false;
  QSaveFile file(QString::fromStdString(KeyPath()));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
  if (::fchmod(file.handle(), 0600) != 0) {
    file.cancelWriting();
    return false;
  }
  return file.write(reinterpret_cast<const char*>(key.data()), kKeySize) == static_cast<qint64>(kKeySize) &&
         file.commit();
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

unsigned char* Bytes(std::string& s, size_t at = 0) { return reinterpret_cast<unsigned char*>(s.data() + at); }
const unsigned char* Bytes(std::string_view s, size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(s.data() + at);
}

}  // namespace

bool Protect(std::string_view secret, std::string& blob) {
  if (secret.size() > static_cast<size_t>(std::numeric_limits<int>::max()) - kOverhead) return false;
  Key key;
  if (!ReadOrMakeKey(key)) return false;
  std::string out(kOverhead + secret.size(), '\0');
  std::copy(std::begin(kHeader), std::end(kHeader), out.begin());
  unsigned char* nonce = Bytes(out, sizeof kHeader);
  unsigned char* text = nonce + kNonceSize;
  unsigned char* tag = text + secret.size();
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return false;
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, kHeader, sizeof kHeader) == 1 &&
      EVP_EncryptUpdate(ctx.get(), text, &len, Bytes(secret), static_cast<int>(secret.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), text + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
  if (!ok) return false;
  blob.swap(out);
  return true;
}

bool Unprotect(std::string_view blob, std::string& secret) {
  if (blob.size() < kOverhead || !std::equal(std::begin(kHeader), std::end(kHeader), Bytes(blob))) return false;
  if (blob.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  Key key;
  if (!ReadKey(key)) return false;
  const unsigned char* nonce = Bytes(blob, sizeof kHeader);
  const unsigned char* text = nonce + kNonceSize;
  const size_t text_size = blob.size() - kOverhead;
  std::array<unsigned char, kTagSize> tag{};
  std::copy(text + text_size, text + text_size + kTagSize, tag.begin());
  // The secret's buffer is sized once, so no copy of it is left behind.
  std::string out(text_size, '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, kHeader, sizeof kHeader) == 1 &&
      EVP_DecryptUpdate(ctx.get(), Bytes(out), &len, text, static_cast<int>(text_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), Bytes(out) + len, &len) == 1;
  if (!ok) {
    WipeSecret(out);
    return false;
  }
  // Copied, not swapped: a swap of short strings goes through a stack
  // buffer that nothing would wipe.
  WipeSecret(secret);
  secret.assign(out);
  WipeSecret(out);
  return true;
}

}  // namespace platform

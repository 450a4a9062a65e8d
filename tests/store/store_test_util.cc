/*
 * Builds record containers byte by byte and makes chosen file operations fail, so tests can
 * compare exact bytes and check recovery from errors. Container joins a data part and an index,
 * usually one from IndexPart, and enciphers both when a password is given. The fault half wraps
 * each file it opens in a FaultFile, which asks its FaultFileSystem before a write or sync whether
 * to fail. Fault settings and counters live in that one object, so arming also affects files
 * already open, and it must outlive them.
 */
#include "tests/store/store_test_util.h"

#include <cctype>
#include <cstdlib>
#include <unistd.h>

#include "platform/base/io_error.h"
#include "store/bfstream.h"
#include "store/zdbu.h"

namespace store::testing {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a missing file and an empty one look
  // the same here.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return fs::exists(path); }

std::string Le32(std::int32_t v) {
  // Shifting the unsigned form keeps negative values well defined: 300 gives 2C 01 00 00 and -1
  // gives four FF bytes.
  const std::uint32_t u = static_cast<std::uint32_t>(v);
  return std::string{static_cast<char>(u), static_cast<char>(u >> 8),
                     static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
}

std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  // -1 means no first digit is waiting. Input must be hexadecimal digits and blanks, in pairs:
  // "4a" sets high to 4, then appends 4 * 16 + 10 = 0x4A.
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return out;
}

std::string IndexPart(const std::vector<Entry>& entries) {
  std::string out = Le32(static_cast<std::int32_t>(entries.size()));
  for (const Entry& e : entries) {
    // An entry takes its key length plus 13 bytes: the closing zero and three 4-byte integers. An
    // 18-character key therefore gives 31 bytes.
    out += e.key;
    out += '\0';
    out += Le32(e.position) + Le32(e.size) + Le32(e.flags);
  }
  return out;
}

namespace {

// Enciphers one part the stored way: chunks of the clamped part size.
std::string CipherPart(std::string part, const Sha1Digest& key) {
  // The chunk size comes from the whole part, and each chunk is a separate cipher call. With
  // chunks of 524,288 bytes, a part of 600,000 takes a second call for the last 75,712.
  const std::size_t chunk = CipherChunkSize(part.size());
  for (std::size_t at = 0; at < part.size(); at += chunk) {
    CipherBuffer(reinterpret_cast<std::uint8_t*>(part.data()) + at,
                 std::min(chunk, part.size() - at), key);
  }
  return part;
}

}  // namespace

std::string Container(const std::string& data, const std::string& index,
                      const std::string& password) {
  // The explicit length keeps the zero byte, which a plain C string conversion would drop.
  std::string out("ZDB\0", 4);
  std::string d = data;
  std::string i = index;
  if (!password.empty()) {
    const Sha1Digest check = PasswordCheck(password);
    out += std::string("ZPW\0", 4);
    out.append(reinterpret_cast<const char*>(check.data()), check.size());
    // Data and index are enciphered separately, while the tags and both lengths stay readable.
    d = CipherPart(d, PasswordKey(password));
    i = CipherPart(i, PasswordKey(password));
  }
  out += Le32(static_cast<std::int32_t>(d.size())) + d;
  out += std::string("ZIX\0", 4) + Le32(static_cast<std::int32_t>(i.size())) + i;
  return out;
}

// ---- FaultFileSystem -----------------------------------------------------------

namespace {

class FaultFile : public File {
 public:
  FaultFile(std::unique_ptr<File> real, FaultFileSystem* owner, std::string path)
      : real_(std::move(real)), owner_(owner), path_(std::move(path)) {}
  int ReadAt(std::int64_t pos, void* buf, std::size_t n,
             std::size_t* got) override {
    return real_->ReadAt(pos, buf, n, got);
  }
  int WriteAt(std::int64_t pos, const void* buf, std::size_t n) override {
    if (owner_->ShouldFail(FaultFileSystem::Fault::kShortWrite, path_)) {
      // Half the bytes really reach the file before the error, so a write of 10 leaves 5 behind.
      real_->WriteAt(pos, buf, n / 2);
      return platform::kIoDeviceWriteError;
    }
    if (owner_->ShouldFail(FaultFileSystem::Fault::kDiskFull, path_)) {
      return platform::kIoDiskFull;
    }
    return real_->WriteAt(pos, buf, n);
  }
  std::int64_t Size() override { return real_->Size(); }
  int Sync() override {
    if (owner_->ShouldFail(FaultFileSystem::Fault::kSync, path_)) {
      return platform::kIoDeviceWriteError;
    }
    return real_->Sync();
  }
  int Close() override { return real_->Close(); }

 private:
  std::unique_ptr<File> real_;
  FaultFileSystem* owner_;
  std::string path_;
};

}  // namespace

bool FaultFileSystem::ShouldFail(Fault kind, const std::string& path) {
  // A call of another kind or path returns before the counters, so it uses up neither after_ nor
  // times_.
  if (fault_ != kind || path.find(match_) == std::string::npos) return false;
  if (after_ > 0) {
    --after_;
    return false;
  }
  // With after 2 and times 1, two matching calls pass, the third fails and later ones pass. A
  // negative times_ is not counted down, so failures go on until Disarm.
  if (times_ == 0) return false;
  if (times_ > 0) --times_;
  ++hits_;
  return true;
}

int FaultFileSystem::Wrap(int rc, const std::string& path,
                          std::unique_ptr<File>* file) {
  if (rc == 0) *file = std::make_unique<FaultFile>(std::move(*file), this, path);
  return rc;
}

int FaultFileSystem::Open(const std::string& path, bool write,
                          std::unique_ptr<File>* file) {
  return Wrap(real_->Open(path, write, file), path, file);
}

int FaultFileSystem::CreateNew(const std::string& path, unsigned mode,
                               std::unique_ptr<File>* file) {
  return Wrap(real_->CreateNew(path, mode, file), path, file);
}

int FaultFileSystem::CreateOrTruncate(const std::string& path,
                                      std::unique_ptr<File>* file) {
  return Wrap(real_->CreateOrTruncate(path, file), path, file);
}

int FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  // The target path is what is matched, and failing before the real call leaves both names
  // untouched.
  if (ShouldFail(Fault::kRename, to)) return platform::kIoAccessDenied;
  return real_->Rename(from, to);
}

int WorkFileCount() {
  const std::string folder = WorkFolder(DefaultFileSystem());
  int n = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    (void)e;
    ++n;
  }
  return n;
}

}  // namespace store::testing

/*
 * Buffers reads and writes of index files and supplies the temporary files that replace them. The
 * stream's position in the file is buffer_pos_ + cursor_, and one buffer serves both directions:
 * Refill loads it for reads, Reserve makes room in it for writes, and Reset writes pending bytes
 * out. After writing, Reset or Seek must come before the next read. Temporary names come from a
 * work folder whose state is kept in globals under g_temp_mutex; TTempBFStream writes to such a
 * file, and Commit closes it before moving it over the target.
 */
#include "store/bfstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/random.h>
#include <unistd.h>

#include "platform/base/io_error.h"
#include "store/leftovers.h"
#include "store/zdb_errors.h"

namespace store {

namespace {

constexpr std::int64_t kMinChunk = 1024;
constexpr std::int64_t kMaxChunk = 524288;
constexpr std::int64_t kTempStreamBuffer = 32768;

std::mutex g_temp_mutex;
std::string g_temp_directory;
std::string g_work_base;    // the folder the work folder was made in
std::string g_work_folder;  // the work folder itself
FileSystem* g_work_fs = nullptr;

void RemoveWorkFolderAtExit() {
  std::lock_guard<std::mutex> lock(g_temp_mutex);
  if (!g_work_folder.empty() && g_work_fs != nullptr) {
    g_work_fs->RemoveDir(g_work_folder);  // only succeeds when empty
  }
}

std::string SystemTempFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env != nullptr && env[0] != '\0') ? env : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

bool IsFolder(const std::string& path) {
  // The added "/." resolves only when path is a directory, so a plain file of that name gives
  // false.
  return ::access((path + "/.").c_str(), F_OK) == 0;
}

// n may be at most 16, the number of random bytes drawn; RandomChars asks for 6 or fewer at a
// time.
void RandomName(char* out, int n) {
  static constexpr char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[16];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Extremely unlikely; exclusive creation still keeps names unique.
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  for (int i = 0; i < n; ++i) out[i] = kChars[bytes[i] % 62];
}

}  // namespace

std::string RandomChars(int n) {
  std::string s(static_cast<std::size_t>(n), 'x');
  for (int i = 0; i < n; i += 6) RandomName(s.data() + i, std::min(6, n - i));
  return s;
}

std::int64_t WorkChunkSize(std::int64_t size) {
  return std::clamp(size, kMinChunk, kMaxChunk);
}

std::int64_t AllocWorkBuffer(std::vector<char>* buffer, std::int64_t size) {
  size = WorkChunkSize(size);
  for (;;) {
    try {
      buffer->assign(static_cast<std::size_t>(size), 0);
      return size;
    } catch (const std::bad_alloc&) {
      // Sizes are halved without a last try at the minimum: a failed 3000 is followed by 1500, and
      // if that fails too the exception goes on, as 750 is below kMinChunk.
      if (size / 2 < kMinChunk) throw;
      size /= 2;
    }
  }
}

void SetTempDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_temp_mutex);
  g_temp_directory = dir;
}

std::string TempDirectory() {
  std::lock_guard<std::mutex> lock(g_temp_mutex);
  return g_temp_directory;
}

bool TempFolderUsable() {
  std::lock_guard<std::mutex> lock(g_temp_mutex);
  if (g_temp_directory.empty()) return false;
  if (g_temp_directory.size() > 1 && g_temp_directory.back() == '/') {
    g_temp_directory.pop_back();
  }
  return IsFolder(g_temp_directory);
}

std::string WorkFolderBase() {
  return TempFolderUsable() ? TempDirectory() : SystemTempFolder();
}

std::string WorkFolder(FileSystem* fs) {
  // The base is found before the lock is taken, because WorkFolderBase locks g_temp_mutex itself
  // and one thread cannot lock a std::mutex twice.
  const std::string base = WorkFolderBase();
  std::lock_guard<std::mutex> lock(g_temp_mutex);
  if (!g_work_folder.empty() && g_work_base == base &&
      IsFolder(g_work_folder)) {
    return g_work_folder;
  }
  std::string folder;
  if (fs->MakePrivateDir(WorkFolderPrefix(base), &folder) != 0) return "";
  HoldWorkFolder(folder);
  // g_work_fs is null only the first time, so the exit handler is registered once.
  if (g_work_fs == nullptr) std::atexit(RemoveWorkFolderAtExit);
  // The default file system is kept instead of fs, since the handler runs at exit, when the
  // caller's object may be gone.
  g_work_fs = DefaultFileSystem();
  g_work_base = base;
  g_work_folder = folder;
  return folder;
}

std::string UniqueTempName(FileSystem* fs, std::string_view prefix) {
  const std::string folder = WorkFolder(fs);
  if (folder.empty()) return "";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path =
        folder + "/" + std::string(prefix.substr(0, 3)) + RandomChars(6);
    std::unique_ptr<File> f;
    const int rc = fs->CreateNew(path, 0600, &f);
    if (rc == 0) return path;
    // Only a name already taken leads to another attempt; any other error ends the search.
    if (rc != platform::kIoFileExists) return "";
  }
  return "";
}

void MoveOver(FileSystem* fs, const std::string& source,
              const std::string& target) {
  if (fs->Rename(source, target) == 0) return;
  std::unique_ptr<File> in;
  std::unique_ptr<File> out;
  int rc = fs->Open(source, false, &in);
  if (rc == 0) rc = fs->CreateOrTruncate(target, &out);
  if (rc != 0) throw IoFailure{rc};
  std::vector<char> buf;
  // A negative code from Size() merely gives the smallest buffer, as the loop ends on a short read
  // and not on the size. A 2048-byte file takes one full read and a second that gets 0 bytes.
  const std::int64_t chunk = AllocWorkBuffer(&buf, in->Size());
  for (std::int64_t pos = 0;; pos += chunk) {
    std::size_t got = 0;
    rc = in->ReadAt(pos, buf.data(), static_cast<std::size_t>(chunk), &got);
    if (rc == 0 && got > 0) rc = out->WriteAt(pos, buf.data(), got);
    if (rc != 0) throw IoFailure{rc};
    if (got < static_cast<std::size_t>(chunk)) break;
  }
  // The source is removed only after the target has closed without error, so a late write failure
  // leaves it in place.
  rc = out->Close();
  if (rc != 0) throw IoFailure{rc};
  in->Close();
  fs->Remove(source);
}

// ---- TBFStream -------------------------------------------------------------

TBFStream::TBFStream(FileSystem* fs, const std::string& name, bool create,
                     std::int64_t buf_size)
    : name_(name) {
  const int rc = create ? fs->CreateOrTruncate(name, &file_)
                        : fs->Open(name, true, &file_);
  if (rc != 0) throw IoFailure{rc};
  if (buf_size == -1) buf_size = file_->Size();
  // limit_ is one less than the allocated size, so it is at least 1023. That exceeds the 256 bytes
  // ReadString looks through, so one full Refill is enough to find a key's terminator or reject
  // the key.
  limit_ = static_cast<int>(AllocWorkBuffer(&buffer_, buf_size)) - 1;
  Reset();
}

TBFStream::~TBFStream() {
  if (file_ != nullptr) {
    try {
      Reset();
    } catch (const IoFailure&) {
      // The caller that needs the bytes calls Close and sees the error.
    }
  }
}

void TBFStream::Reset() {
  if (dirty_) {
    // Cleared before the write, so that after a failure the destructor does not try the same bytes
    // again.
    dirty_ = false;
    const int rc = file_->WriteAt(buffer_pos_, buffer_.data(),
                                  static_cast<std::size_t>(cursor_));
    if (rc != 0) throw IoFailure{rc};
  }
  // An empty buffer at the current position: the next read refills it from
  // there (unread bytes are read again), the next write starts over.
  // Reads never look past `available_`, so the stale bytes are not cleared.
  const std::int64_t pos = buffer_pos_ + cursor_;
  // The position is unchanged by this. In a new stream with limit_ 1023, cursor_ becomes 1023 and
  // buffer_pos_ -1023, which is still offset 0.
  cursor_ = limit_;
  available_ = limit_;
  buffer_pos_ = pos - limit_;
}

// Reads from the cursor on, so the unread start of a record cut by the buffer's end is read again
// and the record lies in one piece.
bool TBFStream::Refill() {
  if (exhausted_) return false;
  const std::int64_t pos = buffer_pos_ + cursor_;
  std::size_t got = 0;
  const int rc = file_->ReadAt(pos, buffer_.data(),
                               static_cast<std::size_t>(limit_), &got);
  if (rc != 0) throw IoFailure{rc};
  buffer_pos_ = pos;
  cursor_ = 0;
  available_ = static_cast<int>(got);
  // A short read marks the end of the file; from then on only Seek lets Refill read again.
  exhausted_ = available_ < limit_;
  return true;
}

bool TBFStream::ReadString(std::string* s) {
  constexpr int kLongest = 256;  // 255 characters and the terminator
  for (;;) {
    const int left = available_ - cursor_;
    const char* start = buffer_.data() + cursor_;
    const void* nul = std::memchr(start, 0, std::min(left, kLongest));
    if (nul != nullptr) {
      const int len = static_cast<int>(static_cast<const char*>(nul) - start);
      s->assign(start, static_cast<std::size_t>(len));
      cursor_ += len + 1;
      return true;
    }
    if (left >= kLongest) return false;
    if (!Refill()) return false;
  }
}

bool TBFStream::ReadInteger(std::int32_t* i) {
  for (;;) {
    if (available_ - cursor_ >= 4) {
      // Unsigned bytes keep values from 0x80 up from being sign-extended; 2C 01 00 00 gives 300.
      const unsigned char* p =
          reinterpret_cast<const unsigned char*>(buffer_.data() + cursor_);
      *i = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(p[0]) |
          static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 |
          static_cast<std::uint32_t>(p[3]) << 24);
      cursor_ += 4;
      return true;
    }
    if (!Refill()) return false;
  }
}

// A record is not split, so n must not exceed limit_. The first write after a read, Reset or Seek
// starts an empty buffer at the current position. With limit_ 32767 and cursor_ 32765, a 4-byte
// record first sends those 32765 bytes to the file, and buffer_pos_ moves on by as many.
char* TBFStream::Reserve(std::size_t n) {
  if (!dirty_ || cursor_ + static_cast<std::int64_t>(n) > limit_) {
    Reset();
    buffer_pos_ += cursor_;
    cursor_ = 0;
    available_ = 0;
  }
  char* at = buffer_.data() + cursor_;
  cursor_ += static_cast<int>(n);
  dirty_ = true;
  return at;
}

void TBFStream::WriteBytes(const void* p, std::size_t n) {
  std::memcpy(Reserve(n), p, n);
}

void TBFStream::WriteString(std::string_view s) {
  // The key and its terminator go into the buffer as one record.
  char* at = Reserve(s.size() + 1);
  if (!s.empty()) std::memcpy(at, s.data(), s.size());
  at[s.size()] = '\0';
}

void TBFStream::WriteInteger(std::int32_t i) {
  const std::uint32_t u = static_cast<std::uint32_t>(i);
  const unsigned char b[4] = {
      static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
      static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
  WriteBytes(b, 4);
}

void TBFStream::Seek(std::int64_t pos) {
  Reset();
  // Reset has left cursor_ at limit_, so this puts the position at pos.
  buffer_pos_ = pos - limit_;
  exhausted_ = false;
}

void TBFStream::Close() {
  Reset();
  const int rc = file_->Close();
  // Dropped even when closing failed, which tells the destructor that nothing is left to write.
  // The stream cannot be used afterwards.
  file_.reset();
  if (rc != 0) throw IoFailure{rc};
}

// ---- TTempBFStream -----------------------------------------------------------

namespace {

std::string NewIndexTempName(FileSystem* fs) {
  std::string name = UniqueTempName(fs, "ZDT");
  if (name.empty()) throw EZDBIndexError(kTextNoTempFile);
  return name;
}

}  // namespace

TTempBFStream::TTempBFStream(FileSystem* fs, const std::string& target)
    : TBFStream(fs, NewIndexTempName(fs), true, kTempStreamBuffer),
      fs_(fs),
      target_name_(target) {}

TTempBFStream::~TTempBFStream() {
  // This covers a Commit that threw as well, because committed_ is set only after the move.
  if (!committed_) fs_->Remove(Name());
}

void TTempBFStream::Commit() {
  Close();
  MoveOver(fs_, Name(), target_name_);
  committed_ = true;
}

}  // namespace store

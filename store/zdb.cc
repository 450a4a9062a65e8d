// TZDB: construction, the file lifecycle (open, unpack, load, flush, close,
// pack) and progress reports.
#include "store/zdb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <unistd.h>
#include <utility>

#include "platform/base/io_error.h"
#include "store/bfstream.h"
#include "store/key_compare.h"
#include "store/leftovers.h"
#include "store/read_ahead_file.h"
#include "store/zdbu.h"

namespace store {

namespace {

constexpr char kTagZDB[4] = {'Z', 'D', 'B', 0};
constexpr char kTagZPW[4] = {'Z', 'P', 'W', 0};
constexpr char kTagZIX[4] = {'Z', 'I', 'X', 0};
constexpr std::int64_t kMinIndexEntry = 13;  // empty key, three integers
constexpr char kCaseSensitiveItem[] = "ZDBCaseSensitive";
// Record files are private to their owner, whatever the umask.
constexpr unsigned kRecordFileMode = 0600;

std::string Folder(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The absolute, lexically normalised form of `path`; empty stays empty.
std::string ExpandPath(const std::string& value) {
  std::string path = WithSlashes(value);
  if (path.empty()) return path;
  if (path[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + path;
  }
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= path.size()) {
    std::string::size_type end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::int32_t DosDateTime(std::int64_t mtime_ns) {
  const std::time_t t = static_cast<std::time_t>(mtime_ns / 1000000000);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return 0;
  const std::uint32_t v =
      static_cast<std::uint32_t>(tm.tm_year - 80) << 25 |
      static_cast<std::uint32_t>(tm.tm_mon + 1) << 21 |
      static_cast<std::uint32_t>(tm.tm_mday) << 16 |
      static_cast<std::uint32_t>(tm.tm_hour) << 11 |
      static_cast<std::uint32_t>(tm.tm_min) << 5 |
      static_cast<std::uint32_t>(tm.tm_sec / 2);
  return static_cast<std::int32_t>(v);
}

void PutInt(std::string* out, std::int64_t v) {
  const std::uint32_t u = static_cast<std::uint32_t>(v);
  const char b[4] = {static_cast<char>(u), static_cast<char>(u >> 8),
                     static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
  out->append(b, 4);
}

std::int32_t GetInt(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
      static_cast<std::uint32_t>(b[2]) << 16 |
      static_cast<std::uint32_t>(b[3]) << 24);
}

void Check(int rc) {
  if (rc != 0) throw IoFailure{rc};
}

// Reads exactly `n` bytes at `pos`; false when the file is shorter.
bool ReadExact(File* f, std::int64_t pos, void* buf, std::size_t n) {
  std::size_t got = 0;
  Check(f->ReadAt(pos, buf, n, &got));
  return got == n;
}

// Copies `size` bytes from `in` at `in_pos` to `out` at `out_pos` in chunks
// of WorkChunkSize(size) bytes through `buf`, which is kept for the next
// copy (grown, never shrunk, so a flush does not allocate and clear a new
// buffer every time). Applies the part cipher when `key` is set. Returns
// false when `in` ends early.
bool CopyPart(File* in, std::int64_t in_pos, File* out, std::int64_t out_pos,
              std::int64_t size, const Sha1Digest* key,
              std::vector<char>* work) {
  std::vector<char>& buf = *work;
  const std::int64_t want = WorkChunkSize(size);
  if (static_cast<std::int64_t>(buf.size()) < want) {
    AllocWorkBuffer(&buf,
                    std::max(want, 2 * static_cast<std::int64_t>(buf.size())));
  }
  const std::int64_t chunk =
      std::min(want, static_cast<std::int64_t>(buf.size()));
  std::unique_ptr<PartCipher> cipher;
  if (key != nullptr) {
    cipher = std::make_unique<PartCipher>(*key, static_cast<std::uint64_t>(size));
  }
  for (std::int64_t done = 0; done < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min(chunk, size - done));
    if (!ReadExact(in, in_pos + done, buf.data(), n)) return false;
    if (cipher) cipher->Apply(reinterpret_cast<std::uint8_t*>(buf.data()), n);
    Check(out->WriteAt(out_pos + done, buf.data(), n));
    done += static_cast<std::int64_t>(n);
  }
  return true;
}

}  // namespace

TZDB::TZDB(FileSystem* fs) : fs_(fs != nullptr ? fs : DefaultFileSystem()) {}

TZDB::~TZDB() {
  if (file_name_.empty()) return;
  // A destructor cannot raise and the store has no error event: a failed
  // close is told on standard error. The work files stay behind.
  const std::string name = file_name_;
  try {
    CloseAndReset();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Record file %s was not closed: %s\n", name.c_str(),
                 e.what());
  } catch (...) {
    std::fprintf(stderr, "Record file %s was not closed\n", name.c_str());
  }
}

// ---- Errors ----------------------------------------------------------------

void TZDB::RaiseFileError(int code, const std::string& text) const {
  struct CodeText {
    int code;
    const char* text;
  };
  static constexpr CodeText kTexts[] = {
      {-2, "Could not find the file %s"},
      {-3, "The drive you are trying to access is not ready"},
      {-4, "No more file handles are available"},
      {-5, "The file %s seems to be in use by another program"},
      {-101, "The drive is full"},
  };
  if (code == -1) throw EZDBFileError(code, FormatText(text, file_name_));
  for (const CodeText& t : kTexts) {
    if (t.code == code) throw EZDBFileError(code, FormatText(t.text, file_name_));
  }
  throw EZDBFileError(code, FormatText("Unidentified problem -  %s",
                                       std::to_string(code)));
}

void TZDB::RaiseIndexError(const std::string& text) const {
  throw EZDBIndexError(FormatText(text, file_name_));
}

void TZDB::RequireFile() const {
  if (!file_assigned_) throw EZDBNoFile(kTextNoFile);
}

// ---- File name -------------------------------------------------------------

void TZDB::SetFileName(const std::string& value) {
  std::string name = WithSlashes(value);
  if (expanded_file_names_ && !name.empty()) name = ExpandPath(name);
  if (ExpandPath(file_name_) == ExpandPath(name)) return;
  // A failed close keeps the old file open: its records are not given up.
  if (!file_name_.empty()) CloseAndReset();
  file_name_ = name;
  if (!name.empty() && BaseName(name).find('.') == std::string::npos) {
    file_name_ += ".ZDB";
  }
  try {
    if (!file_name_.empty()) OpenFile();
    Fire(OnFileAssigned);
  } catch (...) {
    AbandonFile();
    throw;
  }
}

void TZDB::OpenFile() {
  if (!read_only_) {
    // What a killed process left behind: its work folder, and a container
    // it was writing beside this one. A read-only store removes nothing.
    RemoveOrphanedWorkFolders(WorkFolderBase());
    RemoveDeadWritersTemps(Folder(file_name_), BaseName(file_name_));
  }
  ++file_generation_;
  FileInfo info;
  const int rc = fs_->Stat(file_name_, &info);
  if (rc != 0) RaiseFileError(rc, "");
  if (!info.exists) CreateEmptyFile();
  LoadIndex();
  SetFileAssigned(true);
  if (AdminExists(kCaseSensitiveItem)) {
    item_keys_.SetCaseSensitive(AdminAsBoolean(kCaseSensitiveItem));
  }
}

void TZDB::CreateEmptyFile() {
  static constexpr char kEmpty[21] = {'Z', 'D', 'B', 0, 0, 0, 0, 0, 'Z', 'I', 'X',
                                      0,   5,   0,   0, 0, 0, 0, 0, 0, 0};
  // Written like every container: a file that only half exists would be
  // refused at the next start.
  try {
    const std::string target = file_name_;
    Check(WriteAtomically(target, [&](File* f) {
      Check(f->WriteAt(0, kEmpty, sizeof kEmpty));
    }));
  } catch (const IoFailure& f) {
    RaiseFileError(f.code, "");
  }
}

// ---- Opening -----------------------------------------------------------------

void TZDB::UnpackContainer() {
  FileInfo info;
  int rc = fs_->Stat(file_name_, &info);
  if (rc == 0 && !info.exists) rc = platform::kIoFileNotFound;
  if (rc != 0) RaiseFileError(rc, "");
  container_seen_ = info;
  container_age_ = DosDateTime(info.mtime_ns);
  if (!info.writable) SetReadOnly(true);

  std::unique_ptr<File> in;
  rc = fs_->Open(file_name_, false, &in);
  if (rc != 0) RaiseFileError(rc, "");
  const std::int64_t size = in->Size();
  if (size < 0) RaiseFileError(static_cast<int>(size), "");

  char head[28];
  if (!ReadExact(in.get(), 0, head, 8) || std::memcmp(head, kTagZDB, 4) != 0) {
    RaiseFileError(-1, kTextNotValid);
  }
  std::int64_t pos = 4;
  std::unique_ptr<Sha1Digest> key;
  if (std::memcmp(head + 4, kTagZPW, 4) == 0) {
    if (!ReadExact(in.get(), 8, head + 8, 20)) RaiseFileError(-1, kTextNotValid);
    if (password_.empty()) DemandPassword();
    const Sha1Digest check = PasswordCheck(password_);
    if (std::memcmp(check.data(), head + 8, check.size()) != 0) {
      password_.clear();
      throw EZDBInvalidPW(kTextInvalidPW);
    }
    key = std::make_unique<Sha1Digest>(PasswordKey(password_));
    pos = 28;
  }
  // Each part's length must fit in what the file still holds, so a damaged
  // length can neither run past the end nor ask for a huge buffer.
  char word[4];
  if (!ReadExact(in.get(), pos, word, 4)) RaiseFileError(-1, kTextNotValid);
  const std::int64_t d = GetInt(word);
  pos += 4;
  if (d < 0 || d > size - pos - 8) RaiseFileError(-1, kTextNotValid);
  const std::int64_t ix_pos = pos + d;
  if (!ReadExact(in.get(), ix_pos, head, 8) ||
      std::memcmp(head, kTagZIX, 4) != 0) {
    RaiseFileError(-1, kTextNotValid);
  }
  const std::int64_t i = GetInt(head + 4);
  if (i < 0 || i > size - ix_pos - 8) RaiseFileError(-1, kTextNotValid);

  data_temp_name_ = UniqueTempName(fs_, "ZDB");
  if (data_temp_name_.empty()) RaiseIndexError(kTextNoTempFile);
  index_temp_name_ =
      Folder(data_temp_name_) + "/ZIX" + BaseName(data_temp_name_).substr(3);
  try {
    std::unique_ptr<File> out;
    Check(fs_->Open(data_temp_name_, true, &out));
    if (!CopyPart(in.get(), pos, out.get(), 0, d, key.get(),
                  &copy_buffer_)) {
      RaiseFileError(-1, kTextNotValid);
    }
    Check(out->Close());
    Check(fs_->CreateNew(index_temp_name_, 0600, &out));
    if (!CopyPart(in.get(), ix_pos + 8, out.get(), 0, i, key.get(),
                  &copy_buffer_)) {
      RaiseFileError(-1, kTextNotValid);
    }
    Check(out->Close());
  } catch (const IoFailure& f) {
    RaiseFileError(f.code, "");
  }
}

void TZDB::LoadIndex() {
  try {
    UnpackContainer();
    std::unique_ptr<File> data;
    Check(fs_->Open(data_temp_name_, true, &data));
    data_stream_ = std::make_unique<ReadAheadFile>(std::move(data));
    data_size_ = data_stream_->Size();
    Check(data_size_ < 0 ? static_cast<int>(data_size_) : 0);
    ReadIndexEntries();
  } catch (...) {
    item_keys_.EmptyAndClear();
    admin_keys_.EmptyAndClear();
    item_keys_.SetSorted(true);
    ReleaseWorkFiles();
    try {
      throw;
    } catch (const IoFailure& f) {
      RaiseFileError(f.code, "");
    } catch (const EZDBListError&) {
      RaiseIndexError(kTextNotValid);
    } catch (const std::bad_alloc&) {
      RaiseIndexError(kTextNotValid);
    }
  }
}

void TZDB::ReadIndexEntries() {
  TBFStream index(fs_, index_temp_name_, false, -1);
  FileInfo info;
  Check(fs_->Stat(index_temp_name_, &info));
  std::int32_t n = 0;
  if (!index.ReadInteger(&n) || n < 0 || n > (info.size - 4) / kMinIndexEntry) {
    RaiseIndexError(kTextNotValid);
  }
  ProgressInit(n, poLoad);
  struct Loaded {
    std::string key;
    TIndex entry;
  };
  std::vector<Loaded> items;
  items.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 1; i <= n; ++i) {
    Loaded e;
    if (!index.ReadString(&e.key) || !index.ReadInteger(&e.entry.Position) ||
        !index.ReadInteger(&e.entry.Size) || !index.ReadInteger(&e.entry.Flags)) {
      RaiseIndexError(kTextNotValid);
    }
    if (e.entry.Position < 0 || e.entry.Size < 0 ||
        static_cast<std::int64_t>(e.entry.Position) + e.entry.Size > data_size_) {
      RaiseIndexError(kTextNotValid);
    }
    if (e.entry.Flags & ifAdminItem) {
      TIndex* entry = new TIndex(e.entry);
      try {
        admin_keys_.Add(e.key, entry);
      } catch (const EZDBListError&) {
        delete entry;
        RaiseIndexError(kTextNoMemoryIndex);
      }
    } else {
      items.push_back(std::move(e));
    }
    ProgressStep(i);
  }
  // The case rule comes from the file itself, so that keys it holds in both
  // cases are not taken for duplicates.
  int at = 0;
  if (admin_keys_.Find(kCaseSensitiveItem, &at)) {
    const TIndex* e = admin_keys_.Index(at);
    const std::string v = ReadDataAt(*e);
    item_keys_.EmptyAndClear();
    item_keys_.SetCaseSensitive(v.size() == 1 && v[0] == 1);
  }
  // The file lists the items in descending order. Our compare only stands
  // in for the one that wrote the file, so an order it does not agree with
  // is sorted rather than refused; keys equal under it are a damaged index.
  std::reverse(items.begin(), items.end());
  const bool cs = item_keys_.CaseSensitive();
  auto less = [cs](const Loaded& a, const Loaded& b) {
    return CompareKeys(a.key, b.key, cs) < 0;
  };
  if (!std::is_sorted(items.begin(), items.end(), less)) {
    std::stable_sort(items.begin(), items.end(), less);
  }
  for (std::size_t k = 1; k < items.size(); ++k) {
    if (CompareKeys(items[k - 1].key, items[k].key, cs) == 0) {
      RaiseIndexError(kTextNotValid);
    }
  }
  item_keys_.SetSorted(false);
  item_keys_.SetCapacity(static_cast<int>(items.size()));
  for (Loaded& e : items) {
    TIndex* entry = new TIndex(e.entry);
    try {
      item_keys_.Add(e.key, entry);
    } catch (...) {
      delete entry;
      throw;
    }
  }
  item_keys_.SetSorted(true);
  item_index_ = 0;
  admin_index_ = 0;
  count_ = item_keys_.Count();
  index_dirty_ = false;
  ProgressDone();
  key_ = count_ > 0 ? item_keys_.Keys(0) : TKey();
  index.Close();
}

void TZDB::DemandPassword() {
  TPassword p;
  if (OnDemandPassword) OnDemandPassword(*this, p);
  password_ = p.substr(0, 255);
}

// ---- Flushing and closing ----------------------------------------------------

namespace {

// Writes the index part as the writers store it: N, then the admin entries
// and then the items, each list from its last key to its first.
template <typename Sink>
void WriteIndex(const TIndexList& admins, const TIndexList& items, Sink* out) {
  out->WriteInteger(static_cast<std::int32_t>(admins.Count() + items.Count()));
  for (const TIndexList* list : {&admins, &items}) {
    for (int i = list->Count() - 1; i >= 0; --i) {
      const TIndex* entry = list->Index(i);
      out->WriteString(list->Keys(i));
      out->WriteInteger(entry->Position);
      out->WriteInteger(entry->Size);
      out->WriteInteger(entry->Flags);
    }
  }
}

// Collects the index part in memory, in the buffer it is given.
class IndexBuffer {
 public:
  explicit IndexBuffer(std::string* bytes) : bytes_(bytes) { bytes_->clear(); }
  void WriteString(std::string_view s) {
    bytes_->append(s);
    bytes_->push_back('\0');
  }
  void WriteInteger(std::int32_t i) { PutInt(bytes_, i); }

 private:
  std::string* bytes_;
};

}  // namespace

void TZDB::FlushIndex() {
  RequireFile();
  if (read_only_ || !index_dirty_) return;
  if (saving_) {
    // A handler inside a flush or close of this store: that call writes the
    // index as it stands after its reports, this change with it.
    flush_requested_ = true;
    return;
  }
  ProgressInit(count_, poFlush);
  if (ReportAndSave(true, poFlush)) ProgressDone();
}

bool TZDB::ReportAndSave(bool save, TProgressOrigin kind) {
  // The reports come first and the index is written as they leave it, so a
  // handler run by them (which may post and flush) changes nothing that is
  // being written.
  struct Restore {
    bool* flag;
    bool old;
    ~Restore() { *flag = old; }
  } restore{&saving_, saving_};
  saving_ = true;
  flush_requested_ = false;
  const std::uint64_t generation = file_generation_;
  const int total = count_;
  for (int i = 0; i < total; ++i) {
    ProgressStep(i);
    if (file_generation_ != generation) return false;  // a handler closed it
  }
  if (read_only_ || !(save || flush_requested_)) return true;
  try {
    PackContainer(kind);
  } catch (const IoFailure& f) {
    RaiseFileError(f.code, "");
  }
  return true;
}

void TZDB::CloseFile() {
  ProgressInit(count_, poClose);
  // Without SaveOnClose the container stays as it was last written whole:
  // as opened or as last flushed (unless a handler flushed meanwhile).
  if (!ReportAndSave(save_on_close_, poClose)) return;
  // Only now that the container stands are the entries and work files let
  // go; a failure above leaves the store open with everything in place.
  cache_.Clear();
  admin_keys_.EmptyAndClear();
  item_keys_.EmptyAndClear();
  item_keys_.SetSorted(true);
  ReleaseWorkFiles();
  index_dirty_ = false;
  ++file_generation_;
  ProgressDone();
}

void TZDB::CloseAndReset() {
  CloseFile();
  item_index_ = 0;
  key_.clear();
  count_ = 0;
  index_dirty_ = false;
  SetFileAssigned(false);
  password_.clear();
}

void TZDB::AbandonFile() {
  // A file that failed to open is let go without writing anything back.
  cache_.Clear();
  admin_keys_.EmptyAndClear();
  item_keys_.EmptyAndClear();
  item_keys_.SetSorted(true);
  ReleaseWorkFiles();
  item_index_ = 0;
  key_.clear();
  count_ = 0;
  index_dirty_ = false;
  password_.clear();
  file_name_.clear();
  SetFileAssigned(false);
}

void TZDB::ReleaseWorkFiles() {
  data_stream_.reset();
  std::vector<char>().swap(copy_buffer_);
  std::string().swap(index_bytes_);
  data_size_ = 0;
  if (!data_temp_name_.empty()) fs_->Remove(data_temp_name_);
  if (!index_temp_name_.empty()) fs_->Remove(index_temp_name_);
  data_temp_name_.clear();
  index_temp_name_.clear();
}

bool TZDB::ContainerChanged() const {
  FileInfo now;
  if (fs_->Stat(file_name_, &now) != 0 || !now.exists) return true;
  return now.mtime_ns != container_seen_.mtime_ns ||
         now.size != container_seen_.size ||
         now.inode != container_seen_.inode ||
         now.device != container_seen_.device;
}

std::string TZDB::ContainerTarget() {
  if (!container_seen_.exists || !ContainerChanged()) return file_name_;
  bool ok = false;
  if (BeforeOverWrite) BeforeOverWrite(*this, ok);
  if (ok) return file_name_;
  const std::string folder = Folder(file_name_);
  std::string base = BaseName(file_name_);
  std::string target;
  FileInfo info;
  do {
    base = "1." + base;
    target = folder == "/" ? "/" + base : folder + "/" + base;
    Check(fs_->Stat(target, &info));
  } while (info.exists);
  return target;
}

void TZDB::PackContainer(TProgressOrigin kind) {
  if (read_only_) return;
  const std::string target = ContainerTarget();
  // The dirty mark is cleared only for the index written here.
  const std::uint64_t written = index_changes_;
  std::unique_ptr<File> index_file;
  if (kind == poClose) {
    // Closing leaves the index in its work file: a fresh one, moved over it.
    TTempBFStream out(fs_, index_temp_name_);
    WriteIndex(admin_keys_, item_keys_, &out);
    out.Commit();
    Check(fs_->Open(index_temp_name_, false, &index_file));
  } else {
    IndexBuffer out(&index_bytes_);
    WriteIndex(admin_keys_, item_keys_, &out);
  }
  const int synced = WriteContainer(target, index_file.get(), &index_bytes_);
  // The container now in place is ours, also when its folder entry could
  // not be forced to disk: it must not be taken for another program's.
  file_name_ = target;
  FileInfo info;
  Check(fs_->Stat(file_name_, &info));
  container_seen_ = info;
  container_age_ = DosDateTime(info.mtime_ns);
  Check(synced);
  index_dirty_ = index_changes_ != written;
}

int TZDB::WriteContainer(const std::string& target, File* index_file,
                         std::string* index_bytes) {
  const std::int64_t index_size =
      index_file != nullptr ? index_file->Size()
                            : static_cast<std::int64_t>(index_bytes->size());
  Check(index_size < 0 ? static_cast<int>(index_size) : 0);
  std::unique_ptr<Sha1Digest> key;
  std::string head(kTagZDB, 4);
  if (!password_.empty()) {
    key = std::make_unique<Sha1Digest>(PasswordKey(password_));
    const Sha1Digest check = PasswordCheck(password_);
    head.append(kTagZPW, 4);
    head.append(reinterpret_cast<const char*>(check.data()), check.size());
  }
  PutInt(&head, data_size_);
  return WriteAtomically(target, [&](File* out) {
    std::int64_t pos = static_cast<std::int64_t>(head.size());
    Check(out->WriteAt(0, head.data(), head.size()));
    if (!CopyPart(data_stream_.get(), 0, out, pos, data_size_, key.get(),
                  &copy_buffer_)) {
      throw IoFailure{platform::kIoReadPastEnd};
    }
    pos += data_size_;
    std::string ix(kTagZIX, 4);
    PutInt(&ix, index_size);
    Check(out->WriteAt(pos, ix.data(), ix.size()));
    pos += 8;
    if (index_file != nullptr) {
      if (!CopyPart(index_file, 0, out, pos, index_size, key.get(),
                    &copy_buffer_)) {
        throw IoFailure{platform::kIoReadPastEnd};
      }
      return;
    }
    // From memory in one write; the buffer is enciphered in place.
    if (key != nullptr) {
      PartCipher(*key, static_cast<std::uint64_t>(index_size))
          .Apply(reinterpret_cast<std::uint8_t*>(index_bytes->data()),
                 index_bytes->size());
    }
    Check(out->WriteAt(pos, index_bytes->data(), index_bytes->size()));
  });
}

int TZDB::WriteAtomically(const std::string& target,
                           const std::function<void(File*)>& write) {
  const std::string folder = Folder(target);
  FileInfo old;
  Check(fs_->Stat(target, &old));
  std::string temp;
  std::unique_ptr<File> out;
  for (int attempt = 0;; ++attempt) {
    temp = HiddenContainerTemp(folder, BaseName(target));
    const int rc = fs_->CreateNew(temp, kRecordFileMode, &out);
    if (rc == 0) break;
    if (rc != platform::kIoFileExists || attempt == 100) throw IoFailure{rc};
  }
  try {
    write(out.get());
    Check(out->Sync());
    Check(out->Close());
    // The old file's owner bits, never access for others: an older file
    // readable by every user becomes private at its next write.
    if (old.exists) Check(fs_->Chmod(temp, old.mode & kRecordFileMode));
    Check(fs_->Rename(temp, target));
  } catch (...) {
    out.reset();
    fs_->Remove(temp);
    throw;
  }
  return fs_->SyncDir(folder);
}

// ---- Progress ----------------------------------------------------------------

void TZDB::ProgressInit(int total, TProgressOrigin kind) {
  progress_step_size_ = total / 10 + 1;
  progress_kind_ = kind;
}

void TZDB::ProgressStep(int i) {
  if (i % progress_step_size_ != 0) return;
  if (ProcessMessages) ProcessMessages();
  DoProgress(i * 10 / progress_step_size_, progress_kind_);
}

void TZDB::ProgressDone() { DoProgress(0, progress_kind_); }

void TZDB::DoProgress(int percent, TProgressOrigin kind) {
  if (ProgressUpdate) ProgressUpdate(*this, percent, kind);
}

}  // namespace store

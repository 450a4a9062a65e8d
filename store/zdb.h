// TZDB: the keyed record store. One record file at a time: a container file
// of a data part and an index of unique keys, worked on in private work
// files while open, with an item cache, navigation over the keys, edit
// states, warning events, optional item compression and password
// protection.
//
// Durability: FlushIndex and CloseFile write the whole container (the data
// part from the data work file; the index from memory, or at close through
// a fresh index work file) into a new file in the container's own folder,
// force it to disk and rename it over the old one; on any error the old
// container and the work files stay and the store stays open. After
// FlushIndex returns, a crash loses nothing (see Threading for a FlushIndex
// nested inside another flush or close). A
// process killed with the store open leaves its work folder and perhaps a
// half-written hidden file beside the container; the next open removes
// both once that process is gone.
//
// Threading: one thread drives a store. Open, flush and close call
// ProcessMessages (when set) and report progress between steps, so
// handlers may run nested inside them. A flush or close reports first and
// then writes the index as the handlers left it; a FlushIndex called by a
// handler inside it returns at once, and its changes are written by the
// outer call before that returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_system.h"
#include "store/zdb_cache.h"
#include "store/zdb_errors.h"
#include "store/zdb_list.h"

namespace store {

class TZDB;

using TKey = std::string;  // at most 255 characters
using TPassword = std::string;  // at most 255 characters

enum TProgressOrigin { poLoad = 0, poClose = 1, poFlush = 2 };

using TNotifyEvent = std::function<void(TZDB& sender)>;
using TConfirmEvent = std::function<void(TZDB& sender, bool& ok)>;
using TPasswordEvent = std::function<void(TZDB& sender, TPassword& password)>;
using TProgressEvent =
    std::function<void(TZDB& sender, int percent, TProgressOrigin kind)>;

// The buttons of a navigator bar linked to a store, in bar order.
enum TNavigateBtn {
  nbFirst, nbPrev, nbNext, nbLast, nbInsert,
  nbDelete, nbEdit, nbPost, nbCancel, nbRefresh
};
inline constexpr int kNavigateButtons = 10;

// A navigator bar: only its button states belong to the store.
struct TZDBNavigator {
  TZDB* Store = nullptr;          // the store it is linked to, or none
  bool Enabled[kNavigateButtons] = {};
};

enum TOperation { opInsert, opRemove };

class TZDB {
 public:
  // `fs` is the file interface for every I/O (tests inject faults); null
  // means the real file system. Not owned; it must outlive the store.
  explicit TZDB(FileSystem* fs = nullptr);
  // Closes an open file. A failed close is written to standard error with
  // the container's name and the error's text; the work files then stay.
  virtual ~TZDB();
  TZDB(const TZDB&) = delete;
  TZDB& operator=(const TZDB&) = delete;

  // ---- File lifecycle ------------------------------------------------------
  // Writer of FileName: expands the name (ExpandedFileNames), adds ".ZDB"
  // when it has no extension, closes the open file and opens (or creates)
  // the new one; fires OnFileAssigned. The same full path does nothing. A
  // failure to open leaves FileName empty and raises; a failure to close the
  // old file raises and leaves the old file open.
  virtual void SetFileName(const std::string& value);
  const std::string& FileName() const { return file_name_; }
  bool FileAssigned() const { return file_assigned_; }
  // Writes the whole container to disk atomically (see above). EZDBNoFile
  // without a file; nothing when ReadOnly or clean. Inside another flush or
  // close of this store it only marks the flush for that call.
  void FlushIndex();
  // Removes the leftovers of killed processes, then opens (or creates) the
  // file named by FileName.
  void OpenFile();
  // Writes the container when SaveOnClose is set (or a handler flushed
  // during the close) and not ReadOnly; otherwise the container stays as it
  // was last written whole. Then removes the work files. On an error the
  // store stays open, unchanged, and the error passes on.
  void CloseFile();
  void CloseAndReset();
  // Raises EZDBFileError for `code` (-1: `text` with FileName for "%s").
  [[noreturn]] void RaiseFileError(int code, const std::string& text) const;
  // Raises EZDBIndexError with `text` formatted with FileName.
  [[noreturn]] void RaiseIndexError(const std::string& text) const;

  // ---- Items ---------------------------------------------------------------
  // Adds `item` under the new key `key`, which becomes current. Read-only:
  // warning. Duplicate key: EZDBIndexError "Duplicate keys are not allowed".
  // On any failure nothing is added.
  void AddItem(std::string_view item, const TKey& key);
  // Replaces the bytes of the current item (no items / read-only: warning).
  void ChangeItem(std::string_view item);
  // Deletes the current item; the previous one becomes current.
  virtual void DeleteItem();
  // Replaces `*dest` with the bytes of the current item (expanded when
  // compressed). A damaged item: EZDBIndexError "not a valid ZDB file".
  void GetItem(std::string* dest);
  // Makes `key` current when present (OnNavigate, OnFound); ignores Filter.
  bool FindKey(const TKey& key);
  TKey KeyAtIndex(int index);
  bool IsCompressed(int index) const;
  // The index entry of item `index` (0..Count()-1) and of the current admin
  // item (AdminCount() > 0), for inspection.
  TIndex ItemEntry(int index) const { return *item_keys_.Index(index); }
  TIndex AdminEntry() const { return *admin_keys_.Index(admin_index_); }
  bool CaseSensitive() const { return item_keys_.CaseSensitive(); }

  // ---- Admin items (hidden; keys compared without regard to case) ---------
  void AdminAdd(const void* buffer, std::int32_t size, const TKey& key);
  void AdminChange(const void* buffer, std::int32_t size);
  // EZDBBadKey "The key '%s' does not exist" for an absent key.
  void AdminDelete(const TKey& key);
  void AdminDeletePrefix(std::string_view prefix);
  bool AdminFind(const TKey& key);
  bool AdminExists(const TKey& key) { return AdminFind(key); }
  std::int32_t AdminSize();
  // Reads the current admin item into `buffer` (AdminSize() bytes).
  void AdminRead(void* buffer);
  bool AdminAsBoolean(const TKey& key);
  std::string AdminAsString(const TKey& key);
  // Stores `text` and a NUL byte under `key` (changed or added).
  void AdminSetString(const TKey& key, std::string_view text);
  // Fills `list` with the admin keys beginning with `prefix` (exact bytes).
  int AdminList(std::vector<std::string>* list, std::string_view prefix);

  // ---- Navigation and edit states -----------------------------------------
  void GoToIndex(int index);
  virtual void First();
  virtual void Last();
  virtual void Next();
  virtual void Prev();
  virtual void Refresh() {}
  void UpdateBofEof();
  // Before event, the overridable operation, After event (skipped when the
  // operation raises).
  void Insert();
  void Post();
  void Delete();
  virtual void DoInsert();
  virtual void DoEdit();
  virtual void DoPost();
  virtual void DoCancel();
  // Warning hooks: call the event when assigned, else raise.
  void DoWarnReadOnly();
  void DoWarnNoData();
  void DoWarnOutOfBounds();
  virtual void Notification(const void* component, TOperation operation);
  void UpdateNavigator();
  void SetLinkedNavigator(TZDBNavigator* nav);
  TZDBNavigator* LinkedNavigator() const { return linked_navigator_; }

  // ---- State ---------------------------------------------------------------
  int Count() const { return count_; }
  int ItemIndex() const { return item_index_; }
  const TKey& Key() const { return key_; }
  int AdminIndex() const { return admin_index_; }
  int AdminCount() const { return admin_keys_.Count(); }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool Editing() const { return editing_; }
  bool Inserting() const { return inserting_; }
  bool IndexDirty() const { return index_dirty_; }
  std::int32_t ContainerAge() const { return container_age_; }

  // ---- Properties ----------------------------------------------------------
  std::string AboutAuthor() const { return "Zylo record store"; }
  std::string AboutVersion() const { return "2.10"; }
  bool AggressiveUpdate() const { return aggressive_update_; }
  void SetAggressiveUpdate(bool v) { aggressive_update_ = v; }
  bool AutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool v) { auto_edit_ = v; }
  // Reading: hit rate in percent; writing resets the counters.
  std::int32_t CacheFrequency() const { return cache_.Frequency(); }
  void SetCacheFrequency(std::int32_t) { cache_.ResetCounters(); }
  std::int32_t CacheSize() const { return cache_.Budget(); }
  void SetCacheSize(std::int32_t bytes) { cache_.SetBudget(bytes); }
  const TCacheList& Cache() const { return cache_; }
  bool Compression() const { return compression_; }
  void SetCompression(bool v) { compression_ = v; }
  bool ExpandedFileNames() const { return expanded_file_names_; }
  void SetExpandedFileNames(bool v) { expanded_file_names_ = v; }
  const TKey& Filter() const { return filter_; }
  void SetFilter(const TKey& v);
  bool FilterActive() const { return filter_active_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v);
  bool SaveOnClose() const { return save_on_close_; }
  void SetSaveOnClose(bool v) { save_on_close_ = v; }
  bool UseGrepMatch() const { return use_grep_match_; }
  void SetUseGrepMatch(bool v) { use_grep_match_ = v; }
  // Whether `key` passes the active filter (every key without one).
  bool KeyMatcher(std::string_view key) const;
  char PrefixWildcard() const { return '<'; }
  char SuffixWildcard() const { return '>'; }

  // ---- Events --------------------------------------------------------------
  TNotifyEvent AfterCancel, AfterDelete, AfterEdit, AfterInsert, AfterPost;
  TNotifyEvent BeforeCancel, BeforeDelete, BeforeEdit, BeforeInsert,
      BeforePost;
  TConfirmEvent BeforeKill, BeforeOverWrite;
  TProgressEvent ProgressUpdate;
  TNotifyEvent WarnNoData, WarnOutOfBounds, WarnReadOnly;
  TNotifyEvent OnAdded, OnChanged, OnDeleted, OnFound, OnNavigate;
  TPasswordEvent OnDemandPassword;
  TNotifyEvent OnFileAssigned, OnKilled;
  // Lets the application process its pending messages; called between
  // progress steps of open, flush and close.
  std::function<void()> ProcessMessages;

 protected:
  void SetFileAssigned(bool v);
  void SetEditing(bool v) { editing_ = v; }
  void SetInserting(bool v) { inserting_ = v; }
  FileSystem* fs() const { return fs_; }

 private:
  void Fire(const TNotifyEvent& e) { if (e) e(*this); }
  void RequireFile() const;
  void CreateEmptyFile();
  void UnpackContainer();
  void LoadIndex();
  void ReadIndexEntries();
  // Marks the in-memory index as changed since it was last written.
  void MarkIndexChanged() {
    index_dirty_ = true;
    ++index_changes_;
  }
  // Reports the progress of a pass over the items (handlers may run), then,
  // when `save` is set or a handler flushed meanwhile, packs the container.
  // Returns false when a handler closed the file: nothing is written then.
  bool ReportAndSave(bool save, TProgressOrigin kind);
  // Writes the index as it stands into a new container, under FileName or,
  // when the file changed on disk, beside it (BeforeOverWrite). Closing
  // takes the index through its work file, flushing straight from memory.
  void PackContainer(TProgressOrigin kind);
  // The name the container is written under (the changed-on-disk check).
  std::string ContainerTarget();
  // Both return the result of forcing the folder entry to disk, once the
  // new file is in place. The index part comes from `index_file` or, when
  // that is null, from `index_bytes` (enciphered in place when protected).
  int WriteContainer(const std::string& target, File* index_file,
                     std::string* index_bytes);
  // Writes a new file beside `target` through `write`, forces it to disk
  // and renames it over `target`; on failure (IoFailure) `target` is
  // untouched.
  int WriteAtomically(const std::string& target,
                       const std::function<void(File*)>& write);
  void DemandPassword();
  void ReleaseWorkFiles();
  void AbandonFile();
  void ProgressInit(int total, TProgressOrigin kind);
  void ProgressStep(int i);
  void ProgressDone();
  void DoProgress(int percent, TProgressOrigin kind);
  // The stored bytes of `entry`; throws IoFailure when they cannot be read.
  std::string ReadDataAt(const TIndex& entry);
  // The same into `*bytes`, whose buffer is reused.
  void ReadDataInto(const TIndex& entry, std::string* bytes);
  void WriteDataAt(std::int64_t pos, std::string_view bytes,
                   const std::string& error_text, bool index_error);
  void OverwriteInPlace(const TIndex& entry, std::string_view bytes);
  std::int64_t DataEnd(std::int64_t size, const std::string& error_text,
                       bool index_error);
  bool Passes(int index) const;
  // The first index from `from` on, in steps of `step` (+1 or -1), whose key
  // passes the filter; -1 when there is none.
  int NearestPassing(int from, int step) const;
  void Step(int step);
  bool ContainerChanged() const;

  FileSystem* fs_;
  TIndexList item_keys_;
  TIndexList admin_keys_;
  TCacheList cache_;
  int count_ = 0;
  int item_index_ = 0;
  TKey key_;
  int admin_index_ = 0;
  bool bof_ = false, eof_ = false;
  bool editing_ = false, inserting_ = false, auto_edit_ = false;
  bool aggressive_update_ = false;
  bool filter_active_ = false;
  TKey filter_;
  bool use_grep_match_ = false;
  std::string file_name_;
  bool file_assigned_ = false;
  std::int32_t container_age_ = 0;
  FileInfo container_seen_;          // the container as last read or written
  std::string data_temp_name_;
  std::string index_temp_name_;
  std::unique_ptr<File> data_stream_;
  std::int64_t data_size_ = 0;
  std::vector<char> copy_buffer_;    // the work buffer of part copies
  bool index_dirty_ = false;
  std::uint64_t index_changes_ = 0;  // counts every change of the index
  std::string index_bytes_;          // buffer of the index part written
  bool saving_ = false;              // a flush or close is under way
  bool flush_requested_ = false;     // a handler flushed inside it
  std::uint64_t file_generation_ = 0;  // counts opens and closes
  TPassword password_;
  TProgressOrigin progress_kind_ = poLoad;
  int progress_step_size_ = 1;
  TZDBNavigator* linked_navigator_ = nullptr;
  bool compression_ = false;
  bool expanded_file_names_ = true;
  bool read_only_ = false;
  bool save_on_close_ = true;
};

}  // namespace store

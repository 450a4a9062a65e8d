// Exceptions of the record store. Every one carries a fixed English text in
// which the record file's name has already been put in place of "%s".
#pragma once

#include <stdexcept>
#include <string>

namespace store {

class EZDBError : public std::runtime_error {
 public:
  explicit EZDBError(const std::string& text) : std::runtime_error(text) {}
};

#define STORE_ZDB_EXCEPTION(Name, Base)             \
  class Name : public Base {                        \
   public:                                          \
    explicit Name(const std::string& text) : Base(text) {} \
  }

STORE_ZDB_EXCEPTION(EZDBListError, EZDBError);
STORE_ZDB_EXCEPTION(EZDBIndexError, EZDBError);
STORE_ZDB_EXCEPTION(EZDBInvalidPW, EZDBError);
STORE_ZDB_EXCEPTION(EZDBNoCompress, EZDBError);
STORE_ZDB_EXCEPTION(EZDBBadKey, EZDBError);
STORE_ZDB_EXCEPTION(EZDBOutOfBounds, EZDBIndexError);
STORE_ZDB_EXCEPTION(EZDBNoData, EZDBIndexError);
STORE_ZDB_EXCEPTION(EZDBReadOnly, EZDBIndexError);
STORE_ZDB_EXCEPTION(EZDBNoFile, EZDBIndexError);
// Errors of the record item and the panel view.
STORE_ZDB_EXCEPTION(EZDBItemError, EZDBError);
STORE_ZDB_EXCEPTION(EZDBKeyError, EZDBItemError);
STORE_ZDB_EXCEPTION(EZDBViewError, EZDBError);

#undef STORE_ZDB_EXCEPTION

// A file error; `Code` is the negated I/O code (-1 when the caller gave its
// own text).
class EZDBFileError : public EZDBError {
 public:
  EZDBFileError(int code, const std::string& text)
      : EZDBError(text), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// Texts shared by several operations.
inline constexpr char kTextNotValid[] = "The file %s is not a valid ZDB file";
inline constexpr char kTextNoFile[] = "Illegal operation - no file assigned";
inline constexpr char kTextNoMemoryIndex[] =
    "Not enough memory to extend the index to %s";
inline constexpr char kTextDuplicate[] = "Duplicate keys are not allowed";
inline constexpr char kTextCannotExtend[] = "Unable to extend the file %s";
inline constexpr char kTextOutOfBounds[] = "The list index is out of bounds";
inline constexpr char kTextNoMemory[] =
    "Insufficient memory to compress or expand";
inline constexpr char kTextNoTempFile[] =
    "Could not create a necessary temporary file";
inline constexpr char kTextInvalidPW[] =
    "The password you have provided is invalid";

// `text` with its first "%s" replaced by `arg` (unchanged without one).
std::string FormatText(const std::string& text, const std::string& arg);

}  // namespace store

// The fax pack's two string tables: "FX_FAX_STRINGS_ENGLISH" (progress texts
// by progress code) and "FX_ERROR_STRINGS_ENGLISH" (error texts by the
// absolute value of an error code, plus the receive-state names 15179..15216).
#pragma once

#include <string>

namespace platform {

// A read-only table of texts by numeric id. The two tables below live for
// the whole process; lookups are thread-safe.
class FxStringTable {
 public:
  // Returns the text of `id`, or an empty string when the table has none.
  virtual std::string Text(int id) const = 0;
  // True when the table has a text for `id`.
  virtual bool Has(int id) const = 0;
 protected:
  ~FxStringTable() = default;
};

// "FX_FAX_STRINGS_ENGLISH".
const FxStringTable& FaxStrings();
// "FX_ERROR_STRINGS_ENGLISH".
const FxStringTable& ErrorStrings();

// The text of an error code, looked up by its absolute value in the error
// table; an empty string for 0, for codes above 0 and for codes without text.
std::string FxErrorText(int code);

}  // namespace platform

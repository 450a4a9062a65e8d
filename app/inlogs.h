// The incoming-calls window TvIncoming (single instance vIncoming): the
// record file "vIn.zdb", one record per received call. A record window
// (app/record_window.h); its members carry the window definition's names,
// through which the capture cycle writes the log's records. Removing from a
// read-only file here stops quietly: the record stays and nothing is shown.
#pragma once

#include "app/record_window.h"

namespace zylo {

class TvIncoming : public TRecordWindow {
 public:
  TvIncoming();

  store::TZDBView& ZDBViewIncoming;
  // The record panel and its fields, in field order.
  platform::TPanel& PIncoming;
  platform::TEdit& edtICDateTime;      // date-time text of the logging
  platform::TCheckBox& cbICError;      // unchecked: no error
  platform::TEdit& edtICErrorMessage;  // empty
  platform::TEdit& edtICFaxFilename;   // the fax file's name; the key
  platform::TCheckBox& cbICIsFax;      // checked: the call was a fax
  platform::TStringGrid& StrGrdIC;
  platform::TBitBtn& btnInView;
  platform::TBitBtn& btnInPrint;
  platform::TBitBtn& btnInRemove;
  platform::TBitBtn& btnInHelp;
  platform::TBitBtn& BitBtn1;  // "Close"
};

// The one instance, set by whoever creates the window.
extern TvIncoming* vIncoming;

}  // namespace zylo

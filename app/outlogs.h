// The sent-e-mail log window TVOutCalls (single instance VOutCalls): the
// record file "vOut.zdb", one record per mailed fax. A record window
// (app/record_window.h); its members carry the window definition's names,
// through which the forwarding run writes the log's records.
#pragma once

#include "app/record_window.h"

namespace zylo {

class TVOutCalls : public TRecordWindow {
 public:
  TVOutCalls();

  store::TZDBView& ZDBViewOutgoing;
  // The record panel and its fields, in field order.
  platform::TPanel& POutgoing;
  platform::TEdit& edtOCDateTime;      // date-time text of the logging
  platform::TEdit& edtOCErrorMessage;  // empty
  platform::TCheckBox& cbOCIsError;    // unchecked: sent
  platform::TEdit& edtOCStatus;        // "S"
  platform::TEdit& edtOCDateTimeSent;  // date-time text of the sending
  platform::TEdit& edtOCFilename;      // the fax file's name; the key
  platform::TStringGrid& StrGrdOC;
  platform::TBitBtn& btnOutView;
  platform::TBitBtn& btnOutPrint;
  platform::TBitBtn& btnOutRemove;
  platform::TBitBtn& btnOutHelp;
  platform::TBitBtn& BitBtn1;  // "Close"
};

// The one instance, set by whoever creates the window.
extern TVOutCalls* VOutCalls;

}  // namespace zylo

// The send-queue window TFrmSQue (single instance FrmSQue): the record file
// "sque.zdb", one record per received fax waiting to be mailed. A record
// window (app/record_window.h); its members carry the window definition's
// names, through which the capture cycle writes the queue's records. Its
// Remove also takes the fax out of the control center's queue in memory.
#pragma once

#include "app/record_window.h"

namespace zylo {

class TFrmSQue : public TRecordWindow {
 public:
  TFrmSQue();

  store::TZDBView& ZDBViewSendQue;
  // The record panel and its fields, in field order.
  platform::TPanel& PSendQue;
  platform::TEdit& edtSQFilename;   // the fax file's name; the key
  platform::TEdit& edtSQStatus;     // "Q"
  platform::TEdit& edtSQAddedDate;  // date-time text of the queuing
  platform::TStringGrid& StrGrdSQ;
  platform::TBitBtn& btnSqueView;
  platform::TBitBtn& btnSquePrint;
  platform::TBitBtn& btnSqueRemove;
  platform::TBitBtn& btnSqueHelp;
  platform::TBitBtn& BitBtn1;  // "Close"
};

// The one instance, set by whoever creates the window.
extern TFrmSQue* FrmSQue;

}  // namespace zylo

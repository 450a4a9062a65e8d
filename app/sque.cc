#include "app/sque.h"

namespace zylo {

TFrmSQue* FrmSQue = nullptr;

TFrmSQue::TFrmSQue()
    : TRecordWindow(kSendQueLayout),
      ZDBViewSendQue(View()),
      PSendQue(RecordPanel()),
      edtSQFilename(Control<platform::TEdit>("edtSQFilename")),
      edtSQStatus(Control<platform::TEdit>("edtSQStatus")),
      edtSQAddedDate(Control<platform::TEdit>("edtSQAddedDate")),
      StrGrdSQ(Grid()),
      btnSqueView(Button(kViewButton)),
      btnSquePrint(Button(kPrintButton)),
      btnSqueRemove(Button(kRemoveButton)),
      btnSqueHelp(Button(kHelpButton)),
      BitBtn1(Button(kCloseButton)) {}

}  // namespace zylo

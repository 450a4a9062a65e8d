#include "app/sque.h"

#include "app/zylo_main.h"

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
      BitBtn1(Button(kCloseButton)) {
  // A fax the operator removes from the queue is not mailed.
  OnRecordRemoved = [](const std::string& key) {
    if (Form1) Form1->RemoveFromSendQueue(key);
  };
}

}  // namespace zylo

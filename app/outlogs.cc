/*
 * Gives the controls of the sent-mail log, built by TRecordWindow from kOutgoingLayout, the member
 * names through which its records are filled.
 */
#include "app/outlogs.h"

namespace zylo {

TVOutCalls* VOutCalls = nullptr;

// The references are bound once, here, and cannot be rebound, so a control replaced later would
// leave its member dangling.
TVOutCalls::TVOutCalls()
    : TRecordWindow(kOutgoingLayout),
      ZDBViewOutgoing(View()),
      POutgoing(RecordPanel()),
      edtOCDateTime(Control<platform::TEdit>("edtOCDateTime")),
      edtOCErrorMessage(Control<platform::TEdit>("edtOCErrorMessage")),
      cbOCIsError(Control<platform::TCheckBox>("cbOCIsError")),
      edtOCStatus(Control<platform::TEdit>("edtOCStatus")),
      edtOCDateTimeSent(Control<platform::TEdit>("edtOCDateTimeSent")),
      edtOCFilename(Control<platform::TEdit>("edtOCFilename")),
      StrGrdOC(Grid()),
      btnOutView(Button(kViewButton)),
      btnOutPrint(Button(kPrintButton)),
      btnOutRemove(Button(kRemoveButton)),
      btnOutHelp(Button(kHelpButton)),
      BitBtn1(Button(kCloseButton)) {}

}  // namespace zylo

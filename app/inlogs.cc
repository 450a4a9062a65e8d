/*
 * Binds the incoming-calls window's named references to controls that TRecordWindow builds from
 * kIncomingLayout.
 */
#include "app/inlogs.h"

namespace zylo {

TvIncoming* vIncoming = nullptr;

// The base constructor has built the panel, bar and grid before these lookups by name run, so each
// reference can bind to an existing control.
TvIncoming::TvIncoming()
    : TRecordWindow(kIncomingLayout),
      ZDBViewIncoming(View()),
      PIncoming(RecordPanel()),
      edtICDateTime(Control<platform::TEdit>("edtICDateTime")),
      cbICError(Control<platform::TCheckBox>("cbICError")),
      edtICErrorMessage(Control<platform::TEdit>("edtICErrorMessage")),
      edtICFaxFilename(Control<platform::TEdit>("edtICFaxFilename")),
      cbICIsFax(Control<platform::TCheckBox>("cbICIsFax")),
      StrGrdIC(Grid()),
      btnInView(Button(kViewButton)),
      btnInPrint(Button(kPrintButton)),
      btnInRemove(Button(kRemoveButton)),
      btnInHelp(Button(kHelpButton)),
      BitBtn1(Button(kCloseButton)) {}

}  // namespace zylo

// The program's start: its six windows, made in a fixed order, each a single
// instance that lives until the program ends. GUI thread only.
#pragma once

#include "platform/ui/application.h"

namespace zylo {

// Makes, in this order, the control center Form1 (the main window, the only
// one shown when the loop starts), vIncoming, VOutCalls, FrmSQue, frmHelp
// and ViewForm, setting each instance pointer as its window is made (so a
// window's creation can already reach the ones made before it). The record
// windows open their files in the current folder as they are made. A
// command-line argument becomes the viewer window's file, a relative name
// taken from the folder the program was started in. Then the fax files no
// record accounts for are logged and queued (AdoptUnloggedFaxes), the names
// the records hold noted (TForm1::LoadRecordedFaxNames), and last the
// control center queues again the faxes left unsent
// (TForm1::RestoreSendQueue).
void CreateProgramWindows(platform::TApplication& application);

}  // namespace zylo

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

// Makes every way the program can be ended take the one ending path,
// TForm1::EndProgram (the call in progress cancelled, its fax logged and
// queued, the run's connection hung up, exit code 0): the application's
// Terminate (the main window closed, the session manager's end of the
// session) and the signals SIGTERM, SIGINT and SIGHUP. Exit calls
// EndProgram itself. Made before the windows (CreateProgramWindows), so
// that a signal during the start is not lost: it is handled once the loop
// runs, and one handled before the control center exists ends the program
// at once (nothing is running yet) with exit code 0.
void InstallEndingPaths(platform::TApplication& application);

}  // namespace zylo

#include "app/program.h"

#include "app/fax_view.h"
#include "app/help.h"
#include "app/inlogs.h"
#include "app/outlogs.h"
#include "app/program_folders.h"
#include "app/sque.h"
#include "app/unlogged_faxes.h"
#include "app/zylo_main.h"
#include "platform/core/termination_signals.h"

namespace zylo {

void CreateProgramWindows(platform::TApplication& application) {
  Form1 = application.CreateForm<TForm1>();
  vIncoming = application.CreateForm<TvIncoming>();
  VOutCalls = application.CreateForm<TVOutCalls>();
  FrmSQue = application.CreateForm<TFrmSQue>();
  frmHelp = application.CreateForm<TfrmHelp>();
  ViewForm = application.CreateForm<TViewForm>();
  if (application.ParamCount() >= 1) {
    ViewForm->SetCommandLineFile(ResolveFromStartFolder(application.ParamStr(1)));
  }
  // A fax file that no record accounts for (its logging was cut short by
  // the end of an earlier run) is logged and queued now.
  AdoptUnloggedFaxes();
  // No new fax may take a name the records hold.
  Form1->LoadRecordedFaxNames();
  // Faxes an earlier run received but did not mail go with the first
  // forwarding run.
  Form1->RestoreSendQueue();
}

void InstallEndingPaths(platform::TApplication& application) {
  application.OnEnding = [&application] {
    if (Form1) {
      Form1->EndProgram();
    } else {
      application.Halt(0);
    }
  };
  platform::HandleTerminationSignals([](int) {
    if (platform::TApplication* app = platform::TApplication::Instance()) app->Terminate();
  });
}

}  // namespace zylo

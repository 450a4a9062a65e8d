// The program zylosrvr: the fax-to-e-mail forwarder's control center and
// its windows, run by the GUI thread's message loop until Exit.
#include <cstdio>
#include <exception>

#include "app/fax_view.h"
#include "app/help.h"
#include "app/inlogs.h"
#include "app/outlogs.h"
#include "app/program_folders.h"
#include "app/sque.h"
#include "app/zylo_main.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
  platform::TApplication application(argc, argv);
  application.SetTitle("Quorvantis");
  try {
    zylo::EnterDataFolder();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zylosrvr: %s\n", e.what());
    return 1;
  }
  // The six windows, in this order; the first is the main window and the
  // only one shown. The record windows open their files as they are made.
  zylo::Form1 = application.CreateForm<zylo::TForm1>();
  zylo::vIncoming = application.CreateForm<zylo::TvIncoming>();
  zylo::VOutCalls = application.CreateForm<zylo::TVOutCalls>();
  zylo::FrmSQue = application.CreateForm<zylo::TFrmSQue>();
  zylo::frmHelp = application.CreateForm<zylo::TfrmHelp>();
  zylo::ViewForm = application.CreateForm<zylo::TViewForm>();
  // A fax file named on the command line is opened by the viewer window
  // whenever it is shown; a relative name means the folder the program was
  // started in.
  if (application.ParamCount() >= 1) {
    zylo::ViewForm->SetCommandLineFile(zylo::ResolveFromStartFolder(application.ParamStr(1)));
  }
  return application.Run();
}

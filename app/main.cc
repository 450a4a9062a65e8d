// The program zylosrvr: the fax-to-e-mail forwarder's control center and
// its windows, run by the GUI thread's message loop until Exit.
#include <cstdio>
#include <exception>

#include "app/display_check.h"
#include "app/program.h"
#include "app/program_folders.h"
#include "app/zylo_main.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
  // Without a display, one line on what to do instead of Qt's abort.
  const char* program = argc > 0 && argv[0] ? argv[0] : "zylosrvr";
  if (zylo::NoDisplayHere()) {
    std::fprintf(stderr, "%s\n", zylo::NoDisplayText(program).c_str());
    return zylo::kNoDisplayExitCode;
  }
  zylo::ExitPlainlyWithoutAPlatform(program);
  platform::TApplication application(argc, argv);
  application.SetTitle("Quorvantis");
  try {
    zylo::EnterDataFolder();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zylosrvr: %s\n", e.what());
    return 1;
  }
  // Closing the main window, the end of the desktop session, SIGTERM,
  // SIGINT and SIGHUP end the program as Exit does, from the start on.
  zylo::InstallEndingPaths(application);
  zylo::CreateProgramWindows(application);
  return application.Run();
}

// The program zylosrvr: the fax-to-e-mail forwarder's control center and
// its windows, run by the GUI thread's message loop until Exit.
#include <cstdio>
#include <exception>

#include "app/program_folders.h"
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
  zylo::Form1 = application.CreateForm<zylo::TForm1>();
  return application.Run();
}

// faxrecv: receives faxes on a Class 1 modem with the receive-fax component.
//
//   faxrecv DEVICE [--calls N] [--dir FOLDER] [--rings N] [--station ID]
//
// Opens the serial device, receives in FOLDER (default: the current folder;
// files go to its faxes/) until N calls (default 1) have ended, and prints
// each event on its own line as it happens:
//   status first=F last=L progress=P "text"
//   accept remote="ID"
//   log CODE file="NAME" remote="ID"
//   error CODE "text"
//   call N ok | call N failed CODE
//   finish CODE
// Exits 0 when the last call was received OK; otherwise 1 with the error code
// on standard error (2 for bad arguments or a port that cannot be used).
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "fax/receive_fax.h"
#include "platform/base/fx_exceptions.h"
#include "platform/base/fx_strings.h"
#include "platform/core/com_port.h"
#include "platform/core/component.h"
#include "platform/core/message_loop.h"

namespace {

std::atomic<bool> g_interrupted{false};

// SIGINT and SIGTERM are taken by a thread of their own, which wakes the
// main loop with a posted message: the loop then sleeps until something
// happens instead of looking for a signal now and then. Call before any
// other thread exists, so that every thread leaves the two to it.
void HandleStopSignalsBy(platform::EndpointId wake) {
  static sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread([wake] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    g_interrupted = true;
    platform::PostMessage(wake, platform::WM_USER, 0, 0);
  }).detach();
}

struct Options {
  std::string device;
  int calls = 1;
  std::string dir;
  int rings = 1;
  std::string station = "Zylo";
};

const char kUsage[] =
    "usage: faxrecv DEVICE [--calls N] [--dir FOLDER] [--rings N] [--station ID]\n";

bool ParseInt(const char* s, int min, int* out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < min || v > 1000000) return false;
  *out = static_cast<int>(v);
  return true;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--calls" && has_value) {
      if (!ParseInt(argv[++i], 1, &o->calls)) return false;
    } else if (a == "--rings" && has_value) {
      if (!ParseInt(argv[++i], 0, &o->rings)) return false;
    } else if (a == "--dir" && has_value) {
      o->dir = argv[++i];
    } else if (a == "--station" && has_value) {
      o->station = argv[++i];
    } else if (!a.empty() && a[0] != '-' && o->device.empty()) {
      o->device = a;
    } else {
      return false;
    }
  }
  return !o->device.empty();
}

void Line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseArgs(argc, argv, &opt)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The device is opened by its path as given, before changing folder.
  if (!opt.device.empty() && opt.device[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) opt.device = std::string(cwd) + "/" + opt.device;
  }
  if (!opt.dir.empty() && chdir(opt.dir.c_str()) != 0) {
    std::fprintf(stderr, "faxrecv: cannot enter %s\n", opt.dir.c_str());
    return 2;
  }
  mkdir("faxes", 0777);  // an existing folder is fine
  const platform::EndpointId wake = platform::CreateEndpoint(
      "faxrecvWake", [](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
  HandleStopSignalsBy(wake);

  platform::TComponent owner(nullptr);
  auto* port = new platform::TFxComPort(&owner);
  port->SetDeviceName(opt.device);
  port->SetAutoOpen(false);
  auto* fax = new fax::TFxReceiveFax(&owner);  // takes the port, sets its line
  fax->SetFaxClass(fax::fcClass1);
  fax->SetStationID(opt.station);
  fax->SetAnswerOnRing(static_cast<std::uint16_t>(opt.rings));
  fax->SetFaxFileExt("APF");
  fax->SetDestinationDir("faxes/");
  fax->SetFaxNamingMode(fax::fnmByDate);

  int calls_ended = 0;
  bool call_ok = false;
  int call_error = 0;
  int last_result = -1;  // result of the last call that ended: 0 ok, else its code
  bool finished = false;
  int finish_code = 0;
  bool cancelling = false;

  fax->OnFaxStatus = [&](platform::TComponent*, bool first, bool last) {
    const int progress = fax->FaxProgress();
    Line("status first=" + std::to_string(first) + " last=" + std::to_string(last) +
         " progress=" + std::to_string(progress) + " " + Quoted(fax->StatusMsg(progress)));
    if (!last || cancelling) return;
    ++calls_ended;
    last_result = call_ok ? 0 : (call_error != 0 ? call_error : -1);
    Line("call " + std::to_string(calls_ended) +
         (last_result == 0 ? std::string(" ok") : " failed " + std::to_string(last_result)));
    call_ok = false;
    call_error = 0;
  };
  fax->OnFaxAccept = [&](platform::TComponent*, bool&) {
    Line("accept remote=" + Quoted(fax->RemoteID()));
  };
  fax->OnFaxLog = [&](platform::TComponent*, fax::TFaxLogCode code) {
    Line("log " + std::to_string(code) + " file=" + Quoted(fax->FaxFile()) +
         " remote=" + Quoted(fax->RemoteID()));
    if (code == fax::lfaxReceiveOK) call_ok = true;
  };
  fax->OnFaxError = [&](platform::TComponent*, std::int32_t code) {
    Line("error " + std::to_string(code) + " " + Quoted(platform::FxErrorText(code)));
    if (!call_ok) call_error = code;
  };
  fax->OnFaxFinish = [&](platform::TComponent*, std::int32_t code) {
    Line("finish " + std::to_string(code));
    finished = true;
    finish_code = code;
  };

  try {
    port->SetOpen(true);
    fax->BeginReceiving();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "faxrecv: %s: %s\n", opt.device.c_str(), e.what());
    return 2;
  }

  // Everything the loop waits for comes as a message (the engine's events,
  // the signal thread's wake-up), so it needs no periodic look.
  constexpr std::chrono::hours kNoLook(24);
  while (!finished) {
    platform::RunMessagesUntil(
        [&] { return finished || (!cancelling && (g_interrupted || calls_ended >= opt.calls)); },
        kNoLook, kNoLook);
    if (!finished && !cancelling && (g_interrupted || calls_ended >= opt.calls)) {
      cancelling = true;
      fax->CancelSession();
    }
  }
  // A session that ended on its own (a failed start) decides the result.
  if (calls_ended == 0) last_result = finish_code != 0 ? finish_code : -1;
  if (g_interrupted && calls_ended < opt.calls && last_result == 0) last_result = fax::kErrCancelRequested;
  if (last_result != 0) {
    std::fprintf(stderr, "faxrecv: error %d %s\n", last_result,
                 platform::FxErrorText(last_result).c_str());
    return 1;
  }
  return 0;
}

// faxsim: a fax line simulator. Two ends on one simulated telephone line,
// paced in real time in 20 ms blocks: the answering end is always a Class 1
// fax modem on a pty; the calling end is a second such modem, or (--send)
// the built-in T.30 sending terminal.
//
// On start it prints one line with the pty devices:
//   faxsim-ready answer=/dev/pts/N call=/dev/pts/M      (call= empty with --send)
// With --send, one "faxsim-result ..." line per call and a final
// "faxsim-done calls=N ok=K". It runs until SIGINT or SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/faxsim/line.h"
#include "tools/faxsim/modem_end.h"
#include "tools/faxsim/sender_end.h"

namespace faxsim {
namespace {

constexpr int kBlockMs = 20;
constexpr int kBlock = kSampleRate * kBlockMs / 1000;
constexpr uint64_t kMaxCatchUpTicks = 10;

const char kUsage[] =
    "usage: faxsim [options]\n"
    "  --answer-link PATH   symlink to the answering modem's pty\n"
    "  --call-link PATH     symlink to the calling modem's pty (not with --send)\n"
    "  --send               the built-in T.30 terminal calls the answering modem\n"
    "  --pages N            pages to send (1)\n"
    "  --resolution R       standard or fine (fine)\n"
    "  --width W            1728, 2048 or 2432 pixels (1728)\n"
    "  --max-rate R         2400, 4800, 7200 or 9600 (9600)\n"
    "  --ident ID           the sender's station identifier (\"+1 555 0100\")\n"
    "  --caller-number N    the caller number shown with the rings (5550100)\n"
    "  --calls N            calls to place (1)\n"
    "  --settle MS          wait after the answering port opens, before calling (1000)\n"
    "  --gap MS             wait between calls (3000)\n"
    "  --tiff PATH          where to write the document (a temporary file)\n"
    "  --noise DBM0         white noise on the line at this level (none)\n"
    "  --delay MS           one-way line delay (60)\n"
    "  --max-rings N        rings before the caller hears no answer (10)\n"
    "  -v                   log modem and T.30 activity to stderr\n";

struct Options {
  std::string answer_link;
  std::string call_link;
  bool send = false;
  bool verbose = false;
  SenderOptions sender;
  LineOptions line;
};

bool ParseInt(const char* s, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = strtol(s, &end, 10);
  if (!*s || *end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Returns "" or the reason the command line is wrong.
std::string ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--send") { o->send = true; continue; }
    if (a == "-v") { o->verbose = true; continue; }
    if (i + 1 >= argc) return a + " needs a value (or is unknown)";
    const char* v = argv[++i];
    bool ok = true;
    if (a == "--answer-link") o->answer_link = v;
    else if (a == "--call-link") o->call_link = v;
    else if (a == "--pages") ok = ParseInt(v, 1, 100, &o->sender.pages);
    else if (a == "--width") ok = ParseInt(v, 1, 10000, &o->sender.width);
    else if (a == "--max-rate") ok = ParseInt(v, 1, 100000, &o->sender.max_rate);
    else if (a == "--ident") o->sender.ident = v;
    else if (a == "--caller-number") o->sender.caller_number = v;
    else if (a == "--calls") ok = ParseInt(v, 1, 100000, &o->sender.calls);
    else if (a == "--settle") ok = ParseInt(v, 0, 3600000, &o->sender.settle_ms);
    else if (a == "--gap") ok = ParseInt(v, 0, 3600000, &o->sender.gap_ms);
    else if (a == "--tiff") o->sender.tiff_path = v;
    else if (a == "--delay") ok = ParseInt(v, 0, 2000, &o->line.delay_ms);
    else if (a == "--max-rings") ok = ParseInt(v, 1, 1000, &o->line.max_rings);
    else if (a == "--resolution") {
      const std::string r = v;
      ok = r == "standard" || r == "fine";
      o->sender.resolution = r == "standard" ? Resolution::kStandard : Resolution::kFine;
    } else if (a == "--noise") {
      char* end = nullptr;
      o->line.noise_dbm0 = strtod(v, &end);
      ok = *v && !*end && o->line.noise_dbm0 <= 0 && o->line.noise_dbm0 >= -100;
      o->line.noise = true;
    } else {
      return "unknown option " + a;
    }
    if (!ok) return "bad value for " + a + ": " + v;
  }
  if (o->send && !o->call_link.empty()) return "--call-link and --send exclude each other";
  return o->send ? CheckSenderOptions(o->sender) : "";
}

int Run(const Options& options) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string error;
  ModemEnd answer("answer", {"", ""}, options.verbose);
  if (!answer.Open(options.answer_link, &error)) {
    fprintf(stderr, "faxsim: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<ModemEnd> call_modem;
  std::unique_ptr<SenderEnd> sender;
  std::string temp_tiff;
  LineEnd* caller = nullptr;
  if (options.send) {
    SenderOptions so = options.sender;
    if (so.tiff_path.empty()) {
      char name[] = "/tmp/faxsim-XXXXXX.tif";
      const int fd = mkstemps(name, 4);
      if (fd < 0) {
        fprintf(stderr, "faxsim: cannot create a temporary file: %s\n", strerror(errno));
        return 1;
      }
      close(fd);
      so.tiff_path = temp_tiff = name;
    }
    sender = std::make_unique<SenderEnd>(so, options.verbose, stdout);
    if (!sender->Prepare(&error)) {
      fprintf(stderr, "faxsim: %s\n", error.c_str());
      if (!temp_tiff.empty()) unlink(temp_tiff.c_str());
      return 1;
    }
    caller = sender.get();
  } else {
    call_modem = std::make_unique<ModemEnd>("call", CallerInfo{options.sender.caller_number, ""}, options.verbose);
    if (!call_modem->Open(options.call_link, &error)) {
      fprintf(stderr, "faxsim: %s\n", error.c_str());
      return 1;
    }
    caller = call_modem.get();
  }
  Line line(caller, &answer, options.line);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int sfd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  const int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  struct itimerspec period = {};
  period.it_interval.tv_nsec = kBlockMs * 1000000L;
  period.it_value = period.it_interval;
  if (sfd < 0 || tfd < 0 || timerfd_settime(tfd, 0, &period, nullptr) < 0) {
    fprintf(stderr, "faxsim: timer: %s\n", strerror(errno));
    return 1;
  }

  printf("faxsim-ready answer=%s call=%s\n", answer.pty_path().c_str(),
         call_modem ? call_modem->pty_path().c_str() : "");

  std::vector<ModemEnd*> modems = {&answer};
  if (call_modem) modems.push_back(call_modem.get());
  for (;;) {
    struct pollfd fds[4] = {{tfd, POLLIN, 0}, {sfd, POLLIN, 0}};
    nfds_t count = 2;
    // A pty nobody holds reports POLLHUP whatever is asked for: leave it out
    // (fd -1) rather than spin; the ticks notice when a program opens it.
    for (ModemEnd* m : modems) {
      const short events = m->PollEvents();
      fds[count++] = {events ? m->fd() : -1, events, 0};
    }
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "faxsim: poll: %s\n", strerror(errno));
      break;
    }
    if (fds[1].revents) break;  // SIGINT or SIGTERM
    for (size_t i = 0; i < modems.size(); ++i)
      if (fds[2 + i].revents) modems[i]->Service(fds[2 + i].revents);
    if (fds[0].revents & POLLIN) {
      uint64_t expirations = 0;
      if (read(tfd, &expirations, sizeof expirations) != sizeof expirations) continue;
      // After a stall, catch up a little so the line keeps real time, but
      // never spin through a long backlog.
      for (uint64_t t = 0; t < std::min(expirations, kMaxCatchUpTicks); ++t) {
        for (ModemEnd* m : modems) m->CheckPort();
        if (sender) sender->Tick(kBlock, answer.port_present());
        line.Tick(kBlock);
      }
    }
  }
  if (!temp_tiff.empty()) unlink(temp_tiff.c_str());
  return 0;
}

}  // namespace
}  // namespace faxsim

// libspandsp 0.0.6 frees the caller-information list but not the strings
// at_set_call_info() copied into it; tell LeakSanitizer (when present) so
// sanitizer builds of the simulator exit cleanly.
extern "C" const char* __lsan_default_suppressions() { return "leak:at_set_call_info\n"; }

int main(int argc, char** argv) {
  faxsim::Options options;
  const std::string error = faxsim::ParseOptions(argc, argv, &options);
  if (!error.empty()) {
    fprintf(stderr, "faxsim: %s\n%s", error.c_str(), faxsim::kUsage);
    return 2;
  }
  return faxsim::Run(options);
}

// The road of one fax through the whole program, in real time: the program's
// windows run in this process (offscreen), the fax line simulator's own
// sender calls the modem line "Fax simulator" with one fine page, and the
// forwarding run mails each fax to a local aiosmtpd server over the
// always-connected dial-up entry. Several calls in a row, one fax each.
//
// Per step of the road (the control center's OnCycleStep, and the caller's
// DCN taken as the simulator's result line, which it prints once its sender
// has sent the DCN and the call is over) the measured time is set beside the
// pauses the code prescribes on that step, as the ratio measured /
// prescribed:
//   log handler      OnFaxLog 5 to FaxLogged, beside the engine's wait for
//                    a sent message (the receiver waits at most that long)
//   dcn->idle        DCN to ReceiverIdle: "ATH" and "AT+FCLASS=1", each
//                    after its command delay
//   idle->finished   ReceiverIdle to SessionFinished: the hang-up of the
//                    cancelled session (DTR low and high, the pauses around
//                    "+++", "ATH" after its command delay, the last pause)
//   ->smtp connected SessionFinished to SmtpConnected: no pause
//   ->mail accepted  SmtpConnected to MailAccepted: no pause
//   accepted->ready  MailAccepted to Ready: the re-arm timer
//   ready->waiting   Ready to "Waiting For Fax." in the status lines: the
//                    modem preparation (BaseInit, "AT+FCLASS=1" twice,
//                    "AT+FRM=?", each after its command delay)
//   dcn->waiting     the road as a whole
// and the CPU time of this process (getrusage, every thread) per fax: over
// the road from the DCN to "Waiting For Fax.", and over the whole cycle
// from one "Waiting For Fax." to the next (the call included).
// Run: build/bench/fax_road_bench   (ZYLO_BENCH_CALLS=N for N calls, 3 by
// default; about 30 s per call)
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "app/zylo_main.h"
#include "fax/fax_types.h"
#include "platform/services/always_connected_backend.h"
#include "platform/services/config_folder.h"
#include "platform/services/dialup.h"
#include "tests/smtp/test_smtp_server.h"
#include "tests/support/scratch_dir.h"
#include "tests/ui/ui_test_app.h"
#include "tools/faxsim/faxsim_launcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Step = zylo::TForm1::CycleStep;

constexpr const char* kLine = "Fax simulator";
constexpr const char* kMailbox = "fax@example.com";
constexpr const char* kWaitingText = "Waiting For Fax.";

int CallsPerRun() {
  const char* v = std::getenv("ZYLO_BENCH_CALLS");
  return v != nullptr ? std::max(1, std::atoi(v)) : 3;
}

double CpuMs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// One moment of the road: clock time since the run began, and the process's
// CPU time then.
struct Mark {
  double t_ms = 0;
  double cpu_ms = 0;
};

// The moments of every fax, one list per kind, in call order. The DCN comes
// from the result reader's thread; everything else from the GUI thread.
struct Road {
  enum Kind { kDcn, kLogEvent, kLogged, kIdle, kFinished, kConnected, kAccepted, kReady, kWaiting, kKinds };

  explicit Road(Clock::time_point start) : start_(start) {}
  void Add(Kind kind) {
    const Mark m{std::chrono::duration<double, std::milli>(Clock::now() - start_).count(), CpuMs()};
    std::lock_guard<std::mutex> lock(mu_);
    marks_[kind].push_back(m);
  }
  std::size_t Count(Kind kind) {
    std::lock_guard<std::mutex> lock(mu_);
    return marks_[kind].size();
  }
  std::vector<Mark> Of(Kind kind) {
    std::lock_guard<std::mutex> lock(mu_);
    return marks_[kind];
  }

 private:
  Clock::time_point start_;
  std::mutex mu_;
  std::vector<Mark> marks_[kKinds];
};

Road::Kind KindOf(Step step) {
  switch (step) {
    case Step::FaxLogged: return Road::kLogged;
    case Step::ReceiverIdle: return Road::kIdle;
    case Step::SessionFinished: return Road::kFinished;
    case Step::SmtpConnected: return Road::kConnected;
    case Step::MailAccepted: return Road::kAccepted;
    case Step::Ready: return Road::kReady;
  }
  return Road::kKinds;
}

// A step of the road: from one moment to the next, beside the pauses the
// code prescribes on it (0: none).
struct StepRow {
  const char* name;   // counter prefix
  const char* label;  // for the table
  Road::Kind from;
  Road::Kind to;
  double prescribed_ms;
};

// The pauses the engine and the control center prescribe on each step.
constexpr double kCmd = fax::CmdDelayMs;
constexpr double kHangUpMs = 2.0 * fax::DtrDropMs + 3.0 * fax::HangupPauseMs + kCmd;

std::vector<StepRow> StepRows(double rearm_ms) {
  return {
      {"log_handler", "OnFaxLog 5 -> FaxLogged (engine waits <=)", Road::kLogEvent, Road::kLogged,
       static_cast<double>(fax::kSendTimeoutMs)},
      {"dcn_to_idle", "DCN -> ReceiverIdle (ATH, FCLASS)", Road::kDcn, Road::kIdle, 2 * kCmd},
      {"idle_to_finished", "ReceiverIdle -> SessionFinished (hang-up)", Road::kIdle, Road::kFinished, kHangUpMs},
      {"finished_to_connected", "SessionFinished -> SmtpConnected", Road::kFinished, Road::kConnected, 0},
      {"connected_to_accepted", "SmtpConnected -> MailAccepted", Road::kConnected, Road::kAccepted, 0},
      {"accepted_to_ready", "MailAccepted -> Ready (re-arm timer)", Road::kAccepted, Road::kReady, rearm_ms},
      {"ready_to_waiting", "Ready -> Waiting For Fax. (preparation)", Road::kReady, Road::kWaiting, 4 * kCmd},
      {"dcn_to_waiting", "DCN -> Waiting For Fax. (whole road)", Road::kDcn, Road::kWaiting,
       2 * kCmd + kHangUpMs + rearm_ms + 4 * kCmd},
  };
}

struct Stats {
  double mean = 0, min = 0, max = 0;
};
Stats StatsOf(const std::vector<double>& v) {
  Stats s;
  if (v.empty()) return s;
  s.min = *std::min_element(v.begin(), v.end());
  s.max = *std::max_element(v.begin(), v.end());
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  return s;
}

// Writes the named-device list that names the simulator's answering pty.
void WriteModemList(const std::string& config, const std::string& pty_link) {
  std::ofstream(config + "/modems.conf") << "# the fax line simulator's answering modem\n"
                                         << kLine << " = " << pty_link << "\n";
}

// Counts the mails the server stored ("N.eml") and those naming the caller.
int StoredMails(const std::string& store, const std::string& ident, int* naming_caller) {
  int mails = 0;
  *naming_caller = 0;
  for (const auto& e : fs::directory_iterator(store)) {
    if (e.path().extension() != ".eml") continue;
    ++mails;
    std::ifstream in(e.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("{FaxSender}=" + ident) != std::string::npos) ++*naming_caller;
  }
  return mails;
}

void BM_FaxRoad(benchmark::State& state) {
  const int calls = CallsPerRun();
  test_support::ScratchDir config("zylo-road-config");
  test_support::ScratchDir data("zylo-road-data");
  test_support::ScratchDir store("zylo-road-mail");
  ::mkdir(data.File("faxes").c_str(), 0700);
  const fs::path previous_folder = fs::current_path();
  fs::current_path(data.path());
  platform::SetConfigFolder(config.path());
  // Only the always-connected entry: no network manager on the road.
  static platform::DialUpLayer* layer = [] {
    std::vector<std::unique_ptr<platform::DialUpBackend>> backends;
    backends.push_back(std::make_unique<platform::AlwaysConnectedBackend>());
    return new platform::DialUpLayer(std::move(backends));  // outlives the windows
  }();
  platform::SetDialUpLayer(layer);
  platform::testing::ScriptedDialogs dialogs;  // a message box would stop the road

  smtp_test::TestSmtpServer server(store.path());
  faxsim::Launcher sim;
  faxsim::LaunchOptions o;
  o.calls = calls;
  o.settle_ms = 3000;
  o.gap_ms = 8000;  // counted while the port is open: longer than the road
  o.answer_link = config.File("answer-pty");
  std::string error;
  if (!sim.Start(o, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  WriteModemList(config.path(), o.answer_link);

  platform::TApplication& app = platform::testing::App();
  zylo::CreateProgramWindows(app);  // once per process: the windows live to its end
  zylo::TForm1& f = *zylo::Form1;
  f.EntryNameComboBox->SetText(platform::kAlwaysConnectedEntry);
  f.edEMailAddress->SetText(kMailbox);
  f.edSMTP->SetText(server.host_port());
  f.cbModem->SetText(kLine);
  f.rbToEmail->SetChecked(true);

  const Clock::time_point start = Clock::now();
  Road road(start);
  f.OnCycleStep = [&](Step step) { road.Add(KindOf(step)); };
  // The log event as the engine delivers it, before the program's handler.
  auto log_handler = f.FxReceiveFax1->OnFaxLog;
  f.FxReceiveFax1->OnFaxLog = [&road, log_handler](platform::TComponent* s, fax::TFaxLogCode code) {
    if (code == fax::lfaxReceiveOK || code == fax::lfaxReceiveFail) road.Add(Road::kLogEvent);
    if (log_handler) log_handler(s, code);
  };
  // Ready for the next call: the status lines show "Waiting For Fax." again.
  f.reMessages->OnChange = [&](platform::TControl*) {
    if (road.Count(Road::kReady) > road.Count(Road::kWaiting) && f.reMessages->Line(1) == kWaitingText) {
      road.Add(Road::kWaiting);
    }
  };

  std::atomic<bool> stop{false};
  std::vector<faxsim::CallResult> results;
  std::thread reader([&] {
    while (!stop && static_cast<int>(results.size()) < calls) {
      faxsim::CallResult r;
      std::string e;
      if (sim.NextResult(&r, 500, &e)) {
        road.Add(Road::kDcn);
        results.push_back(r);
      } else if (e.rfind("timed out", 0) != 0) {
        break;  // the simulator ended
      }
    }
  });

  Mark cycle_start;
  for (auto _ : state) {
    f.BitBtnBegFax->Click();
    cycle_start = {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), CpuMs()};
    if (f.reMessages->Line(1) != kWaitingText) {
      state.SkipWithError(("capture did not begin: " + f.reMessages->Line(1)).c_str());
      break;
    }
    const bool done = platform::RunMessagesUntil(
        [&] { return road.Count(Road::kWaiting) >= static_cast<std::size_t>(calls); },
        std::chrono::seconds(60 + 45 * calls));
    if (!done) state.SkipWithError("the road did not come round for every call");
  }
  // End capture, so that the engine lets the line go before the simulator stops.
  const std::size_t finished = road.Count(Road::kFinished);
  if (f.BitBtnEndFax->Enabled()) {
    f.BitBtnEndFax->Click();
    platform::RunMessagesUntil([&] { return road.Count(Road::kFinished) > finished; }, std::chrono::seconds(15));
  }
  stop = true;
  reader.join();
  sim.Stop();
  f.OnCycleStep = nullptr;
  f.reMessages->OnChange = nullptr;
  fs::current_path(previous_folder);

  if (!dialogs.shown.empty()) state.SkipWithError(("a message box: " + dialogs.shown[0].text).c_str());
  int calls_ok = 0;
  for (const auto& r : results) calls_ok += r.ok;
  int naming_caller = 0;
  const int mails = StoredMails(store.path(), o.ident, &naming_caller);

  // Per step: the faxes that have both its ends, paired in call order.
  const std::vector<StepRow> rows = StepRows(static_cast<double>(f.Timer1->Interval()));
  std::printf("\nThe road of one fax, %d calls (%d ok, %d mails, %d naming the caller):\n", calls, calls_ok,
              mails, naming_caller);
  std::printf("  %-44s %9s %9s %9s %11s %8s %9s\n", "step", "mean ms", "min ms", "max ms", "prescribed",
              "ratio", "cpu ms");
  for (const StepRow& row : rows) {
    const std::vector<Mark> from = road.Of(row.from), to = road.Of(row.to);
    std::vector<double> ms, cpu;
    for (std::size_t i = 0; i < std::min(from.size(), to.size()); ++i) {
      ms.push_back(to[i].t_ms - from[i].t_ms);
      cpu.push_back(to[i].cpu_ms - from[i].cpu_ms);
    }
    const Stats s = StatsOf(ms);
    const double cpu_mean = StatsOf(cpu).mean;
    state.counters[std::string(row.name) + "_ms"] = s.mean;
    state.counters[std::string(row.name) + "_max_ms"] = s.max;
    state.counters[std::string(row.name) + "_cpu_ms"] = cpu_mean;
    char ratio[32] = "-";
    if (row.prescribed_ms > 0) {
      state.counters[std::string(row.name) + "_ratio"] = s.mean / row.prescribed_ms;
      std::snprintf(ratio, sizeof ratio, "%.3f", s.mean / row.prescribed_ms);
    }
    std::printf("  %-44s %9.1f %9.1f %9.1f %11.0f %8s %9.1f   (n=%zu)\n", row.label, s.mean, s.min, s.max,
                row.prescribed_ms, ratio, cpu_mean, ms.size());
  }
  // The DCN is usually after the log: the fax is logged once the last MCF
  // has gone, while the caller is still to send its DCN.
  {
    const std::vector<Mark> dcn = road.Of(Road::kDcn), logged = road.Of(Road::kLogged);
    std::vector<double> lead;
    for (std::size_t i = 0; i < std::min(dcn.size(), logged.size()); ++i) lead.push_back(dcn[i].t_ms - logged[i].t_ms);
    state.counters["logged_before_dcn_ms"] = StatsOf(lead).mean;
    std::printf("  FaxLogged before the DCN by %.1f ms on average\n", StatsOf(lead).mean);
  }
  {
    const std::vector<Mark> waiting = road.Of(Road::kWaiting);
    std::vector<double> cycle_cpu;
    Mark previous = cycle_start;
    for (const Mark& w : waiting) {
      cycle_cpu.push_back(w.cpu_ms - previous.cpu_ms);
      previous = w;
    }
    const Stats c = StatsOf(cycle_cpu);
    state.counters["cycle_cpu_ms_per_fax"] = c.mean;
    std::printf("  CPU per fax over the whole cycle (call included): %.1f ms mean, %.1f ms max\n", c.mean, c.max);
  }
  state.counters["calls"] = calls;
  state.counters["calls_ok"] = calls_ok;
  state.counters["mails"] = mails;
  if (calls_ok != calls || mails != calls || naming_caller != calls) {
    state.SkipWithError("not every call gave its own mail");
  }
}
BENCHMARK(BM_FaxRoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform::testing::App();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

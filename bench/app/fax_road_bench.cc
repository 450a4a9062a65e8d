// The road of one fax through the whole program, in real time: the program's
// windows run in this process (offscreen), the fax line simulator's own
// sender calls the modem line "Fax simulator" with one fine page, and the
// forwarding run mails each fax to a local aiosmtpd server over the
// always-connected dial-up entry. Several calls in a row, one fax each.
//
// Per step of the road the measured time is set beside the pauses the code
// prescribes on that step, as the ratio measured / prescribed. The moments
// are the control center's OnCycleStep, the engine's log event and the
// line's port opening (their handlers wrapped), the status lines showing
// "Waiting For Fax." again, and, from the port's dispatch log (the clock
// time of each pass of the receive state machine), the caller's DCN
// reaching the engine (the modem's "OK" after the DCN frame), "ATH"
// answered and "AT+FCLASS=1" answered:
//   log handler      OnFaxLog 5 to FaxLogged, beside the engine's wait for
//                    the sent log message (the longest it waits)
//   dcn->ath         "ATH" after its command delay, answered
//   ath->fclass      "AT+FCLASS=1" after its command delay, answered
//   fclass->idle     to ReceiverIdle: the receiver is seen waiting at its
//                    next status report, at most the status interval later
//   idle->finished   ReceiverIdle to SessionFinished: the hang-up of the
//                    cancelled session (DTR low and high, the pauses around
//                    "+++", "ATH" after its command delay, the last pause)
//   ->smtp connected SessionFinished to SmtpConnected: no pause
//   ->mail accepted  SmtpConnected to MailAccepted: no pause
//   accepted->ready  MailAccepted to Ready: the re-arm timer
//   ready->port      Ready to the line's port open: no pause
//   port->waiting    to "Waiting For Fax." in the status lines: the modem
//                    preparation (BaseInit, "AT+FCLASS=1" twice, "AT+FRM=?")
//                    and the session's first "AT+FCLASS=1", each after its
//                    command delay
//   dcn->waiting     the road as a whole, beside its fixed pauses (the wait
//                    for the status report comes on top)
//   dcn->result      the simulator's result line for the call, for
//                    comparison (its sender reports after the DCN)
// FaxLogged comes before the DCN: the fax is logged once the last MCF has
// gone. Besides, the CPU time of this process (getrusage, every thread) per
// fax: over the road from FaxLogged to "Waiting For Fax.", and over the whole
// cycle from one "Waiting For Fax." to the next (the call included).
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
#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"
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
  double cpu_ms = -1;  // -1: not known (moments taken from the dispatch log)
};

// The moments of every fax, one list per kind, in call order. The result
// line comes from the reader's thread, everything else from the GUI thread
// (the DCN and the hang-up's answers read from the dispatch log there).
struct Road {
  enum Kind {
    kResultLine, kDcn, kAthAnswered, kClassAnswered, kLogEvent, kLogged, kIdle, kFinished, kConnected,
    kAccepted, kReady, kPortOpen, kWaiting, kKinds
  };

  explicit Road(Clock::time_point start) : start_(start) {}
  void Add(Kind kind) { Add(kind, {MsSinceStart(Clock::now()), CpuMs()}); }
  void Add(Kind kind, const Mark& m) {
    std::lock_guard<std::mutex> lock(mu_);
    marks_[kind].push_back(m);
  }
  double MsSinceStart(Clock::time_point t) const {
    return std::chrono::duration<double, std::milli>(t - start_).count();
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

std::vector<StepRow> StepRows(double rearm_ms, double status_ms) {
  const double prepare_ms = 5 * kCmd;  // BaseInit, FCLASS, FCLASS, FRM=?; the session's first FCLASS
  return {
      {"log_handler", "OnFaxLog 5 -> FaxLogged (engine waits <=)", Road::kLogEvent, Road::kLogged,
       static_cast<double>(fax::kSendTimeoutMs)},
      {"dcn_to_ath", "DCN -> ATH answered (command delay)", Road::kDcn, Road::kAthAnswered, kCmd},
      {"ath_to_fclass", "-> AT+FCLASS=1 answered (command delay)", Road::kAthAnswered, Road::kClassAnswered,
       kCmd},
      {"fclass_to_idle", "-> ReceiverIdle (next status report, <=)", Road::kClassAnswered, Road::kIdle,
       status_ms},
      {"idle_to_finished", "ReceiverIdle -> SessionFinished (hang-up)", Road::kIdle, Road::kFinished, kHangUpMs},
      {"finished_to_connected", "SessionFinished -> SmtpConnected", Road::kFinished, Road::kConnected, 0},
      {"connected_to_accepted", "SmtpConnected -> MailAccepted", Road::kConnected, Road::kAccepted, 0},
      {"accepted_to_ready", "MailAccepted -> Ready (re-arm timer)", Road::kAccepted, Road::kReady, rearm_ms},
      {"ready_to_port", "Ready -> the line's port open", Road::kReady, Road::kPortOpen, 0},
      {"port_to_waiting", "-> Waiting For Fax. (preparation)", Road::kPortOpen, Road::kWaiting, prepare_ms},
      {"dcn_to_waiting", "DCN -> Waiting For Fax. (fixed pauses)", Road::kDcn, Road::kWaiting,
       2 * kCmd + kHangUpMs + rearm_ms + prepare_ms},
      {"dcn_to_result_line", "DCN -> the simulator's result line", Road::kDcn, Road::kResultLine, 0},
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

// The dispatch log's code of a pass of the receive state machine: this base
// plus the state the pass began in (kind kDispatchKindFax).
constexpr int kDispatchKindFax = 11;
constexpr int kDispatchStateBase = 79;

// From the dispatch log of the call just over: the last pass in rf1WaitDCN
// (the modem's "OK" after the DCN frame), the first in rf1WtHngp ("ATH"
// answered) and the first in rf1Init1 after it ("AT+FCLASS=1" answered).
void AddHangUpPasses(platform::Dispatcher* d, Road& road) {
  if (d == nullptr) return;
  const auto at = [&](const platform::Dispatcher::DispatchEntry& e) {
    return Mark{road.MsSinceStart(platform::RealTimeAt(e.micros)), -1};
  };
  const std::vector<platform::Dispatcher::DispatchEntry> log = d->DispatchEntries();
  std::size_t hang_up = log.size();
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].kind == kDispatchKindFax && log[i].code == kDispatchStateBase + fax::rf1WtHngp) {
      hang_up = i;
      break;
    }
  }
  if (hang_up == log.size()) return;
  for (std::size_t i = hang_up; i-- > 0;) {
    if (log[i].kind == kDispatchKindFax && log[i].code == kDispatchStateBase + fax::rf1WaitDCN) {
      road.Add(Road::kDcn, at(log[i]));
      break;
    }
  }
  road.Add(Road::kAthAnswered, at(log[hang_up]));
  for (std::size_t i = hang_up; i < log.size(); ++i) {
    if (log[i].kind == kDispatchKindFax && log[i].code == kDispatchStateBase + fax::rf1Init1) {
      road.Add(Road::kClassAnswered, at(log[i]));
      break;
    }
  }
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
  // The line's port opened by the re-armed capture, before reception starts.
  auto port_open_handler = f.FxTapiDevice1->OnTapiPortOpen;
  f.FxTapiDevice1->OnTapiPortOpen = [&road, port_open_handler](platform::TComponent* s) {
    if (road.Count(Road::kReady) > road.Count(Road::kPortOpen)) road.Add(Road::kPortOpen);
    if (port_open_handler) port_open_handler(s);
  };
  // The dispatch log of each port the capture opens, read when the receiver
  // is idle again (the port is closed with the session).
  const auto log_passes = [&f] {
    if (platform::Dispatcher* d = f.FxComPort1->GetDispatcher()) d->SetDispatchLogging(true);
  };
  f.OnCycleStep = [&](Step step) {
    road.Add(KindOf(step));
    if (step == Step::ReceiverIdle) AddHangUpPasses(f.FxComPort1->GetDispatcher(), road);
  };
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
      log_passes();
    }
  };

  std::atomic<bool> stop{false};
  std::vector<faxsim::CallResult> results;
  std::thread reader([&] {
    while (!stop && static_cast<int>(results.size()) < calls) {
      faxsim::CallResult r;
      std::string e;
      if (sim.NextResult(&r, 500, &e)) {
        road.Add(Road::kResultLine);
        results.push_back(r);
      } else if (e.rfind("timed out", 0) != 0) {
        break;  // the simulator ended
      }
    }
  });

  Mark cycle_start;
  for (auto _ : state) {
    f.BitBtnBegFax->Click();
    log_passes();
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
  const std::vector<StepRow> rows =
      StepRows(static_cast<double>(f.Timer1->Interval()), 1000.0 * f.FxReceiveFax1->StatusInterval());
  std::printf("\nThe road of one fax, %d calls (%d ok, %d mails, %d naming the caller):\n", calls, calls_ok,
              mails, naming_caller);
  std::printf("  %-44s %9s %9s %9s %11s %8s %9s\n", "step", "mean ms", "min ms", "max ms", "prescribed",
              "ratio", "cpu ms");
  for (const StepRow& row : rows) {
    const std::vector<Mark> from = road.Of(row.from), to = road.Of(row.to);
    std::vector<double> ms, cpu;
    for (std::size_t i = 0; i < std::min(from.size(), to.size()); ++i) {
      ms.push_back(to[i].t_ms - from[i].t_ms);
      if (from[i].cpu_ms >= 0 && to[i].cpu_ms >= 0) cpu.push_back(to[i].cpu_ms - from[i].cpu_ms);
    }
    const Stats s = StatsOf(ms);
    const double cpu_mean = StatsOf(cpu).mean;
    state.counters[std::string(row.name) + "_ms"] = s.mean;
    state.counters[std::string(row.name) + "_max_ms"] = s.max;
    char cpu_text[32] = "-";
    if (!cpu.empty()) {
      state.counters[std::string(row.name) + "_cpu_ms"] = cpu_mean;
      std::snprintf(cpu_text, sizeof cpu_text, "%.1f", cpu_mean);
    }
    char ratio[32] = "-";
    if (row.prescribed_ms > 0) {
      state.counters[std::string(row.name) + "_ratio"] = s.mean / row.prescribed_ms;
      std::snprintf(ratio, sizeof ratio, "%.3f", s.mean / row.prescribed_ms);
    }
    std::printf("  %-44s %9.1f %9.1f %9.1f %11.0f %8s %9s   (n=%zu)\n", row.label, s.mean, s.min, s.max,
                row.prescribed_ms, ratio, cpu_text, ms.size());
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
    const std::vector<Mark> logged = road.Of(Road::kLogged);
    std::vector<double> road_cpu;
    for (std::size_t i = 0; i < std::min(logged.size(), waiting.size()); ++i) {
      road_cpu.push_back(waiting[i].cpu_ms - logged[i].cpu_ms);
    }
    const Stats r = StatsOf(road_cpu);
    state.counters["road_cpu_ms_per_fax"] = r.mean;
    std::printf("  CPU per fax over the road (FaxLogged -> Waiting For Fax.): %.1f ms mean, %.1f ms max\n", r.mean,
                r.max);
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

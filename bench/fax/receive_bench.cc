// Benchmarks of the receive engine over real-time calls on the fax line
// simulator, side by side with efax:
//   Turnaround   time from the modem's last byte to our next command, per
//                step (median, p99, max), and from the caller's DCN to the
//                modem's "OK" that makes us ready for the next call;
//   IdleCpu      CPU while waiting for a ring, faxrecv beside efax -w, and
//                their ratio;
//   NoiseSweep   share of calls received intact at white-noise levels on
//                the line, faxrecv beside efax as the receiver.
// Every figure is a counter of a single iteration (real time).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "platform/core/serial_device.h"
#include "tests/fax/apf_pages.h"
#include "tests/faxsim/test_programs.h"
#include "tools/faxsim/fax_pages.h"
#include "tools/faxsim/faxsim_launcher.h"

namespace {

using Clock = std::chrono::steady_clock;
using faxsim::Bitmap;
using faxsim::Resolution;
using faxsim_test::ScratchDir;
using faxsim_test::Program;

// A value that is not a number reads as 0 through atoi and is raised to 1, so callers may divide
// by the result.
int CallsPerRun() {
  const char* v = std::getenv("ZYLO_BENCH_CALLS");
  return v != nullptr ? std::max(1, std::atoi(v)) : 4;
}

// Relays a modem pty to a fresh pty for the receiver and time-stamps every
// chunk in both directions.
class Tap {
 public:
  // One read's worth of bytes, not one frame or command: the grouping is whatever the pty or the
  // modem device delivered at once.
  struct Chunk {
    bool from_modem;
    double t_ms;
    std::string bytes;
  };

  // When the device or the pty fails to open, no thread is started and ok() is false; callers test
  // it before using the path. start_ is set before the threads exist, so both read it without a
  // lock.
  explicit Tap(const std::string& modem_path) {
    int error = 0;
    modem_ = platform::OpenTtyDevice(modem_path, &error);
    if (!modem_ || !pty_.ok()) return;
    start_ = Clock::now();
    up_ = std::thread([this] { FromModem(); });
    down_ = std::thread([this] { ToModem(); });
  }
  // stop_ is set before Interrupt, so that a relay thread coming out of its read finds it and does
  // not begin another round. A thread that never started is not joinable and is skipped.
  ~Tap() {
    stop_ = true;
    if (modem_) modem_->Interrupt();
    if (up_.joinable()) up_.join();
    if (down_.joinable()) down_.join();
  }
  bool ok() const { return modem_ != nullptr && pty_.ok(); }
  const std::string& receiver_path() const { return pty_.slave_path(); }
  // Returns a copy taken under the lock, so the caller can walk it while the relay threads go on
  // appending.
  std::vector<Chunk> Chunks() {
    std::lock_guard<std::mutex> lock(mu_);
    return chunks_;
  }

 private:
  double Now() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
  }
  // The time is taken inside the lock: chunks from the two threads therefore lie in the list in
  // time order, which Turnarounds::Add relies on. Both relays record before they pass the bytes
  // on, so the stamp is the arrival at the tap.
  void Record(bool from_modem, const char* data, int n) {
    std::lock_guard<std::mutex> lock(mu_);
    chunks_.push_back({from_modem, Now(), std::string(data, static_cast<std::size_t>(n))});
  }
  void FromModem() {
    std::uint8_t buf[512];
    while (!stop_) {
      const int n = modem_->Read(buf, sizeof buf);
      if (n <= 0) break;
      Record(true, reinterpret_cast<const char*>(buf), n);
      // write may take only part of the chunk; the rest is offered again until all of it is out.
      // An error ends this direction of the relay.
      for (int off = 0; off < n;) {
        const ssize_t w = write(pty_.master_fd(), buf + off, static_cast<std::size_t>(n - off));
        if (w <= 0) return;
        off += static_cast<int>(w);
      }
    }
  }
  void ToModem() {
    char buf[512];
    while (!stop_) {
      pollfd p{pty_.master_fd(), POLLIN, 0};
      // The 100 ms limit lets the loop look at stop_ even when the receiver sends nothing.
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(pty_.master_fd(), buf, sizeof buf);
      if (n <= 0) continue;
      Record(false, buf, static_cast<int>(n));
      modem_->Write(reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(n));
    }
  }

  std::unique_ptr<platform::SerialDevice> modem_;
  platform::PtyPair pty_;
  Clock::time_point start_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Chunk> chunks_;
  std::thread up_, down_;
};

// The step a command of ours starts, by its first bytes.
std::string StepOf(const std::string& out) {
  // A frame starts with the address byte 0xFF and a control byte, so the third byte tells its
  // kind: FF 13 8C gives "mcf". The casts matter where char is signed, as 0xFF would otherwise
  // compare as -1.
  if (!out.empty() && static_cast<unsigned char>(out[0]) == 0xFF && out.size() >= 3) {
    switch (static_cast<unsigned char>(out[2])) {
      case 0x40: return "csi";
      case 0x84: return "cfr";
      case 0x44: return "ftt";
      case 0x8C: return "mcf";
      default: return "frame";
    }
  }
  // Only the prefix counts, so "AT+FRH=3" and any other "AT+FRH" command share one step. No entry
  // is a prefix of another, hence their order is free.
  for (const char* cmd : {"AT+FRH", "AT+FTH", "AT+FRM", "AT+FCLASS", "ATA", "ATH"}) {
    if (out.rfind(cmd, 0) == 0) return cmd;
  }
  // Empty means a chunk that starts no known step; Add leaves it out of the figures.
  return "";
}

// Takes the nearest rank in a sorted copy. With 4 values, p = 0.5 gives index 1.5 + 0.5 = 2, the
// third value, and p = 0.99 gives 3, so for few samples the p99 is the maximum. An empty list
// gives 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

// A child process whose pid the CPU figures need; stopped with SIGTERM.
class Child {
 public:
  // The program is looked up on PATH, and both its output streams are appended to the log. If exec
  // fails the child exits with 127; the constructor does not report that to the caller.
  Child(const std::vector<std::string>& argv, const std::string& log) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // SIGTERM gets at most 200 polls of 50 ms, that is 10 s, to take effect.
    for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(50000);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and reap the same pid a second time.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// CPU time of all threads of a process in nanoseconds, from the scheduler's
// per-thread accounting (finer than the 10 ms of the clock-tick counts,
// which an idle process hardly ever reaches).
long long CpuNanos(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  long long sum = 0;
  if (DIR* dir = opendir(tasks.c_str())) {
    while (const dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      // The first field is the thread's time on the CPU. A thread that ended since the directory
      // was read fails to open or read and adds nothing.
      std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
      long long on_cpu = 0;
      if (in >> on_cpu) sum += on_cpu;
    }
    closedir(dir);
  }
  return sum;
}

// The result is a share of one core: 3 ms of CPU time in 30 s is 0.01, and several busy threads
// can pass 100. The elapsed time is measured because a sleep may last longer than asked.
double IdleCpuPercent(pid_t pid, int seconds) {
  const long long a = CpuNanos(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long long b = CpuNanos(pid);
  const double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  return 100.0 * static_cast<double>(b - a) / wall_ns;
}

// Turnaround per step and DCN to ready, from a tap's chunks.
struct Turnarounds {
  std::map<std::string, std::vector<double>> steps;
  std::vector<double> dcn_to_ready;

  // Walks the chunks in time order and keeps the time of the modem's latest bytes. If the modem's
  // "OK" came at 1000 ms and "AT+FRH=3" follows at 1105 ms, 105 ms is added to the step "AT+FRH".
  void Add(const std::vector<Tap::Chunk>& chunks) {
    double last_in = -1;
    double dcn_at = -1;
    bool fclass_after_dcn = false;
    bool prev_from_modem = false;
    for (const auto& c : chunks) {
      if (c.from_modem) {
        last_in = c.t_ms;
        if (c.bytes.find(std::string("\xFF\x13\xFB", 3)) != std::string::npos) dcn_at = c.t_ms;
        // Only an "OK" that follows an AT+FCLASS sent after the DCN counts. The ones before it,
        // such as the answer to ATH, do not mean the modem is ready. Both marks are then reset for
        // the next call.
        if (fclass_after_dcn && c.bytes.find("OK") != std::string::npos) {
          dcn_to_ready.push_back(c.t_ms - dcn_at);
          dcn_at = -1;
          fclass_after_dcn = false;
        }
      } else {
        const std::string step = StepOf(c.bytes);
        // Only the first chunk after modem data is a turnaround; a further chunk of ours right
        // behind it would measure our own writing.
        if (prev_from_modem && last_in >= 0 && !step.empty()) steps[step].push_back(c.t_ms - last_in);
        if (dcn_at >= 0 && step == "AT+FCLASS") fclass_after_dcn = true;
      }
      prev_from_modem = c.from_modem;
    }
  }

  // A step that never occurred has no entry and so gets no counter, rather than a misleading 0.
  void Report(benchmark::State& state) const {
    for (const auto& [step, v] : steps) {
      state.counters[step + "_med_ms"] = Percentile(v, 0.5);
      state.counters[step + "_p99_ms"] = Percentile(v, 0.99);
      state.counters[step + "_max_ms"] = Percentile(v, 1.0);
    }
    if (!dcn_to_ready.empty()) {
      state.counters["dcn_to_ready_med_ms"] = Percentile(dcn_to_ready, 0.5);
      state.counters["dcn_to_ready_max_ms"] = Percentile(dcn_to_ready, 1.0);
    }
  }
};

// Calls from the simulator's sender through a tap into faxrecv (one session)
// or into efax (one process per call).
void RunTappedCalls(benchmark::State& state, bool efax) {
  const int calls = CallsPerRun();
  // Declared outside the loop, as the samples are reported after the simulator and the tap are
  // gone.
  Turnarounds t;
  int ok = 0;
  for (auto _ : state) {
    ScratchDir dir;
    faxsim::Launcher sim;
    faxsim::LaunchOptions o;
    o.calls = calls;
    o.settle_ms = 3000;
    // efax is started anew for each call and needs time between calls to end, start and prepare
    // the modem; faxrecv keeps its session.
    o.gap_ms = efax ? 8000 : 3000;
    std::string error;
    if (!sim.Start(o, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    // The tap has to stand before a receiver starts, since the receiver opens the tap's pty and
    // not the simulator's.
    Tap tap(sim.answer_pty());
    if (!tap.ok()) {
      state.SkipWithError("tap");
      return;
    }
    std::unique_ptr<Program> rx;
    if (!efax) {
      rx = std::make_unique<Program>(
          std::vector<std::string>{FAXRECV_PROGRAM, tap.receiver_path(), "--calls",
                                   std::to_string(calls), "--dir", dir.path()},
          dir.File("faxrecv.log"));
    }
    for (int i = 0; i < calls; ++i) {
      if (efax) {
        rx = std::make_unique<Program>(
            std::vector<std::string>{"efax", "-d", tap.receiver_path(), "-o1", "-w", "-iS0=1",
                                     "-r", dir.File("rx" + std::to_string(i))},
            dir.File("efax.log"));
      }
      faxsim::CallResult r;
      // Without a result the remaining calls are given up; they still count in "calls", so
      // calls_ok falls short of it.
      if (!sim.NextResult(&r, 240000, &error)) break;
      ok += r.ok;
      // Assigning the next Program starts it before the old one is released, so the old efax is
      // given time to end first; two of them would share one pty.
      if (efax) rx->Wait(20000);
    }
    // faxrecv ends by itself after its calls. Waiting for it here lets the last call's hang-up and
    // AT+FCLASS pass the tap before the chunks are taken.
    if (!efax) rx->Wait(60000);
    sim.Stop();
    t.Add(tap.Chunks());
  }
  t.Report(state);
  state.counters["calls"] = calls;
  state.counters["calls_ok"] = ok;
}

void BM_Turnaround(benchmark::State& state) { RunTappedCalls(state, false); }
void BM_TurnaroundEfax(benchmark::State& state) { RunTappedCalls(state, true); }
// One iteration already holds all the calls; the number of samples is set by ZYLO_BENCH_CALLS.
BENCHMARK(BM_TurnaroundEfax)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Turnaround)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Measured once per receiver; with the 4 s of preparation before each, the benchmark takes at
// least 2 x (4 + 30) = 68 s.
constexpr int kIdleSeconds = 30;

void BM_IdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    ScratchDir dir;
    faxsim::Launcher sim;
    faxsim::LaunchOptions o;
    o.send = false;
    std::string error;
    if (!sim.Start(o, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    {
      // The inner scope ends the receiver before the simulator whose pty it holds is stopped.
      Child ours({FAXRECV_PROGRAM, sim.answer_pty(), "--dir", dir.path()}, dir.File("faxrecv.log"));
      std::this_thread::sleep_for(std::chrono::seconds(4));  // the modem preparation
      state.counters["faxrecv_idle_cpu_pct"] = IdleCpuPercent(ours.pid(), kIdleSeconds);
    }
    sim.Stop();

    // efax gets a line of its own with the same options, so nothing faxrecv left in the modem's
    // state affects its figure.
    faxsim::Launcher sim2;
    if (!sim2.Start(o, &error)) return;
    {
      Child efax({"efax", "-d", sim2.answer_pty(), "-o1", "-w", "-iS0=1", "-r", dir.File("rx")},
                 dir.File("efax.log"));
      std::this_thread::sleep_for(std::chrono::seconds(4));
      state.counters["efax_idle_cpu_pct"] = IdleCpuPercent(efax.pid(), kIdleSeconds);
    }
    sim2.Stop();
  }
  // A counter that was never set reads as 0 here, and the test keeps it from being a divisor.
  const double efax = state.counters["efax_idle_cpu_pct"];
  if (efax > 0) state.counters["faxrecv_to_efax"] = state.counters["faxrecv_idle_cpu_pct"] / efax;
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// efax's received page file PREFIX.001 holds the page sent.
bool EfaxPageIntact(const std::string& path, const Bitmap& sent) {
  std::vector<Bitmap> got;
  std::string error;
  // The order matters: got[0] may be looked at only once the file has been read and is known to
  // hold exactly one page.
  return faxsim::ReadTiff(path, &got, &error) && got.size() == 1 && got[0] == sent;
}

// `calls` one-page calls from the simulator's sender through white noise.
faxsim::LaunchOptions NoisyCalls(int calls, double noise_dbm0, int gap_ms) {
  faxsim::LaunchOptions o;
  o.calls = calls;
  o.noise_dbm0 = noise_dbm0;
  o.settle_ms = 3000;
  o.gap_ms = gap_ms;
  return o;
}

// Each receiver gets a new simulator with the same noise level and number of calls; what counts is
// the page that was stored, compared with the one sent, not the sender's own verdict.
void BM_NoiseSweep(benchmark::State& state) {
  const double noise = static_cast<double>(state.range(0));
  const int calls = CallsPerRun();
  const Bitmap page = faxsim::MakeTestPage(1, 1728, Resolution::kFine);
  int ours_intact = 0, efax_intact = 0;
  for (auto _ : state) {
    ScratchDir dir;
    std::string error;
    {  // faxrecv receives `calls` calls of one session
      faxsim::Launcher sim;
      if (!sim.Start(NoisyCalls(calls, noise, 5000), &error)) {
        state.SkipWithError(error.c_str());
        return;
      }
      Program rx({FAXRECV_PROGRAM, sim.answer_pty(), "--calls", std::to_string(calls), "--dir",
                  dir.path()},
                 dir.File("faxrecv.log"));
      // The results only pace the loop until the sender is through; their contents are not used.
      for (int i = 0; i < calls; ++i) {
        faxsim::CallResult r;
        if (!sim.NextResult(&r, 240000, &error)) break;
      }
      rx.Wait(30000);
      sim.Stop();
      // The log names the files received, so it is read after the wait for faxrecv. Each intact
      // file adds 1.
      for (const auto& f : faxtest::ReceivedFiles(dir.File("faxrecv.log"))) {
        ours_intact += faxtest::FileIntact(dir.File(f), {page}, dir.File("decode.tif"));
      }
    }
    {  // efax receives the same calls on the same line, one process per call
      faxsim::Launcher sim;
      if (!sim.Start(NoisyCalls(calls, noise, 8000), &error)) return;
      for (int i = 0; i < calls; ++i) {
        const std::string prefix = dir.File("efax" + std::to_string(i));
        Program rx({"efax", "-d", sim.answer_pty(), "-o1", "-w", "-iS0=1", "-r", prefix},
                   dir.File("efax.log"));
        faxsim::CallResult r;
        const bool got = sim.NextResult(&r, 240000, &error);
        // The page file is compared only after efax has had time to finish writing it. The process
        // is gone at the end of each pass, before the next one opens the same pty.
        rx.Wait(20000);
        if (!got) break;
        efax_intact += EfaxPageIntact(prefix + ".001", page);
      }
      sim.Stop();
    }
  }
  state.counters["noise_dbm0"] = noise;
  state.counters["calls"] = calls;
  // Divided by the calls asked for, so a call that left no file counts as not intact: 3 good pages
  // of 4 calls give 0.75.
  state.counters["faxrecv_intact_share"] = static_cast<double>(ours_intact) / calls;
  state.counters["efax_intact_share"] = static_cast<double>(efax_intact) / calls;
}
// Each Arg is one noise level, read back through state.range(0), and runs once. At the default of
// 4 calls the seven levels make 7 x 2 x 4 = 56 calls.
BENCHMARK(BM_NoiseSweep)->Arg(-60)->Arg(-54)->Arg(-50)->Arg(-48)->Arg(-46)->Arg(-44)->Arg(-42)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

// The main it supplies takes the library's flags, so --benchmark_filter can pick one benchmark
// instead of running all in real time.
BENCHMARK_MAIN();

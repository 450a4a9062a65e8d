// The serial layer's costs, each beside the bare kernel doing the same job:
//   Latency: a byte written on the pty master until the delivery handler
//            runs, versus a thread blocked in poll()+read() on the slave.
//   TimerLate: how late a one-tick timer trigger fires, versus
//            sleep_until() for the same length.
//   LoopTimerLate: how late a message-loop timer runs inside Qt's event
//            loop, versus a precise QTimer::singleShot.
//   IdleCpu: CPU used per second by an open port with a handler and an
//            armed long timer, and the GUI thread idle in Qt's loop with an
//            endpoint and a loop timer, while nothing happens (must be ~0).
//   Throughput: 1 MiB through the port's input ring versus read() alone.
// Percentiles are reported as counters (microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include "platform/core/dispatcher.h"
#include "platform/core/message_loop.h"

namespace {

using platform::Dispatcher;
using SteadyClock = std::chrono::steady_clock;

double Micros(SteadyClock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void Percentiles(benchmark::State& state, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  state.counters["p50_us"] = v[v.size() / 2];
  state.counters["p99_us"] = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  state.counters["max_us"] = v.back();
}

// A signal from the delivery thread to the benchmark thread.
struct Signal {
  std::mutex mu;
  std::condition_variable cv;
  bool set = false;
  SteadyClock::time_point at;
  void Set() {
    const auto now = SteadyClock::now();
    std::lock_guard<std::mutex> lock(mu);
    at = now;
    set = true;
    cv.notify_one();
  }
  SteadyClock::time_point Wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return set; });
    set = false;
    return at;
  }
};

Signal* signal_ = nullptr;
Dispatcher* disp = nullptr;

void OnInput(std::uint32_t msg, std::uint32_t, std::uint32_t) {
  char c;
  if (msg == platform::kTriggerAvail) {
    while (disp->GetChar(c) == 0) {
    }
  }
  signal_->Set();
}

std::unique_ptr<Dispatcher> OpenOn(const platform::PtyPair& pty) {
  int error = 0;
  auto dev = platform::OpenTtyDevice(pty.slave_path(), &error);
  platform::DispatcherOptions o;
  o.in_size = 8192;
  o.out_size = 8192;
  return Dispatcher::Open(std::move(dev), o, &error);
}

// Per iteration: one byte on the pty master until `sig` is set.
std::vector<double> ByteLatencies(benchmark::State& state, const platform::PtyPair& pty,
                                  Signal& sig) {
  std::vector<double> samples;
  const std::uint8_t b = 'x';
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    if (::write(pty.master_fd(), &b, 1) != 1) state.SkipWithError("write");
    const auto t1 = sig.Wait();
    samples.push_back(Micros(t1 - t0));
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  return samples;
}

// A port on a pty whose handler reads all input and sets `sig`.
struct InputPort {
  platform::PtyPair pty;
  Signal sig;
  std::unique_ptr<Dispatcher> d = OpenOn(pty);
  InputPort() {
    signal_ = &sig;
    disp = d.get();
    d->RegisterProcTriggerHandler(OnInput);
  }
};

void BM_Latency_Layer(benchmark::State& state) {
  InputPort port;
  platform::PtyPair& pty = port.pty;
  Signal& sig = port.sig;
  std::unique_ptr<Dispatcher>& d = port.d;
  const std::vector<double> samples = ByteLatencies(state, pty, sig);
  d.reset();
  Percentiles(state, samples);
}
BENCHMARK(BM_Latency_Layer)->UseManualTime()->Iterations(3000);

void BM_Latency_BarePoll(benchmark::State& state) {
  platform::PtyPair pty;
  // The peer: a thread that blocks in poll() on the slave and reads.
  Signal sig;
  std::atomic<bool> stop{false};
  const int fd = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
  std::thread reader([&] {
    std::uint8_t buf[64];
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (::read(fd, buf, sizeof buf) > 0) sig.Set();
    }
  });
  const std::vector<double> samples = ByteLatencies(state, pty, sig);
  stop = true;
  reader.join();
  ::close(fd);
  Percentiles(state, samples);
}
BENCHMARK(BM_Latency_BarePoll)->UseManualTime()->Iterations(3000);

void OnTimer(std::uint32_t msg, std::uint32_t, std::uint32_t) {
  if (msg == platform::kTriggerTimer) signal_->Set();
}

void BM_TimerLate_Layer(benchmark::State& state) {
  platform::FakeSerialDevice* raw = new platform::FakeSerialDevice();
  int error = 0;
  auto d = Dispatcher::Open(std::shared_ptr<platform::SerialDevice>(raw), {}, &error);
  Signal sig;
  signal_ = &sig;
  d->RegisterProcTriggerHandler(OnTimer);
  const int t = d->AddTimerTrigger();
  std::vector<double> late;
  for (auto _ : state) {
    const auto due = SteadyClock::now() +
                     std::chrono::microseconds(platform::TicksToClockMicros(1));
    d->SetTimerTrigger(t, 1, true);
    const auto fired = sig.Wait();
    late.push_back(Micros(fired - due));
    state.SetIterationTime(std::chrono::duration<double>(fired - due).count());
  }
  d.reset();
  Percentiles(state, late);
  state.counters["min_us"] = *std::min_element(late.begin(), late.end());
}
BENCHMARK(BM_TimerLate_Layer)->UseManualTime()->Iterations(100);

void BM_TimerLate_SleepUntil(benchmark::State& state) {
  std::vector<double> late;
  for (auto _ : state) {
    const auto due = SteadyClock::now() +
                     std::chrono::microseconds(platform::TicksToClockMicros(1));
    std::this_thread::sleep_until(due);
    const auto woke = SteadyClock::now();
    late.push_back(Micros(woke - due));
    state.SetIterationTime(std::chrono::duration<double>(woke - due).count());
  }
  Percentiles(state, late);
}
BENCHMARK(BM_TimerLate_SleepUntil)->UseManualTime()->Iterations(100);

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "platform_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

constexpr auto kLoopTimer = std::chrono::milliseconds(20);

void BM_LoopTimerLate_Layer(benchmark::State& state) {
  App();
  std::vector<double> late;
  for (auto _ : state) {
    const auto due = SteadyClock::now() + kLoopTimer;
    SteadyClock::time_point ran;
    bool done = false;
    platform::StartTimer(kLoopTimer, false, [&] {
      ran = SteadyClock::now();
      done = true;
      QCoreApplication::exit();
    });
    QCoreApplication::exec();
    if (!done) state.SkipWithError("timer did not run");
    late.push_back(Micros(ran - due));
    state.SetIterationTime(std::chrono::duration<double>(ran - due).count());
  }
  Percentiles(state, late);
}
BENCHMARK(BM_LoopTimerLate_Layer)->UseManualTime()->Iterations(50);

void BM_LoopTimerLate_QTimer(benchmark::State& state) {
  App();
  std::vector<double> late;
  for (auto _ : state) {
    const auto due = SteadyClock::now() + kLoopTimer;
    SteadyClock::time_point ran;
    QTimer::singleShot(kLoopTimer, Qt::PreciseTimer, [&] {
      ran = SteadyClock::now();
      QCoreApplication::exit();
    });
    QCoreApplication::exec();
    late.push_back(Micros(ran - due));
    state.SetIterationTime(std::chrono::duration<double>(ran - due).count());
  }
  Percentiles(state, late);
}
BENCHMARK(BM_LoopTimerLate_QTimer)->UseManualTime()->Iterations(50);

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_IdleCpu_OpenPort(benchmark::State& state) {
  InputPort port;
  std::unique_ptr<Dispatcher>& d = port.d;
  d->SetTimerTrigger(d->AddTimerTrigger(), platform::SecsToTicks(60), true);
  // The GUI thread idles in Qt's loop with an endpoint and a far loop timer.
  App();
  const platform::EndpointId e = platform::CreateEndpoint(
      "idle", [](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
  const platform::TimerId far = platform::StartTimer(std::chrono::minutes(10), false, [] {});
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = ProcessCpuSeconds();
    const auto w0 = SteadyClock::now();
    QTimer::singleShot(2000, [] { QCoreApplication::exit(); });
    QCoreApplication::exec();
    cpu += ProcessCpuSeconds() - c0;
    wall += std::chrono::duration<double>(SteadyClock::now() - w0).count();
  }
  state.counters["cpu_ms_per_s"] = cpu * 1000 / wall;
  platform::StopTimer(far);
  platform::DestroyEndpoint(e);
  d.reset();
}
BENCHMARK(BM_IdleCpu_OpenPort)->Iterations(1)->Unit(benchmark::kMillisecond);

// Writes 1 MiB on the pty master while `read_some` takes what is there
// (returning the bytes it got, 0 when none), per iteration.
template <class ReadSome>
void MebibyteThrough(benchmark::State& state, const platform::PtyPair& pty, ReadSome read_some) {
  const std::vector<std::uint8_t> chunk(4096, 0x55);
  constexpr std::size_t kTotal = 1 << 20;
  for (auto _ : state) {
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < kTotal; sent += chunk.size()) {
        if (::write(pty.master_fd(), chunk.data(), chunk.size()) < 0) return;
      }
    });
    for (std::size_t got = 0; got < kTotal;) {
      const std::size_t n = read_some();
      got += n;
      if (n == 0) std::this_thread::yield();
    }
    writer.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_Throughput_Layer(benchmark::State& state) {
  platform::PtyPair pty;
  auto d = OpenOn(pty);
  char buf[4096];
  MebibyteThrough(state, pty, [&] { return d->GetBlock(buf, sizeof buf); });
}
BENCHMARK(BM_Throughput_Layer)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Throughput_BareRead(benchmark::State& state) {
  platform::PtyPair pty;
  const int fd = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
  char buf[4096];
  MebibyteThrough(state, pty, [&]() -> std::size_t {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  });
  ::close(fd);
}
BENCHMARK(BM_Throughput_BareRead)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();

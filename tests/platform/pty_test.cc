// A port on a pseudo-terminal: 1 MiB each way with a deliberately slow
// delivery thread arrives complete and in order.
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/core/dispatcher.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

struct EchoState {
  Dispatcher* d = nullptr;
  std::vector<std::uint8_t> received;
  std::vector<std::uint8_t> backlog;  // read but not yet queued for sending back
  std::atomic<std::size_t> count{0};
  int kick = 0;
};
EchoState* echo = nullptr;

// Reads what is there, queues it back out; sleeps on every call so that
// the reader must keep buffering meanwhile.
void SlowEcho(std::uint32_t, std::uint32_t, std::uint32_t) {
  std::this_thread::sleep_for(2ms);
  std::uint8_t buf[3000];
  // Avail fires for new input: read everything that is there.
  while (const std::size_t n = echo->d->GetBlock(buf, sizeof buf)) {
    echo->received.insert(echo->received.end(), buf, buf + n);
    echo->backlog.insert(echo->backlog.end(), buf, buf + n);
  }
  while (!echo->backlog.empty()) {
    const std::size_t part = std::min<std::size_t>(echo->backlog.size(), 512);
    if (echo->d->PutBlock(echo->backlog.data(), part) != 0) break;  // full: later
    echo->backlog.erase(echo->backlog.begin(), echo->backlog.begin() + static_cast<long>(part));
  }
  // A full output ring drains only as the line takes it: come back soon.
  if (!echo->backlog.empty()) echo->d->SetTimerTrigger(echo->kick, 0, true);
  echo->count = echo->received.size();
}

TEST(PtyPort, OneMebibyteEachWayWithASlowDeliveryThread) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  int error = 0;
  std::unique_ptr<SerialDevice> tty = OpenTtyDevice(pty.slave_path(), &error);
  ASSERT_TRUE(tty) << error;
  DispatcherOptions o;
  o.in_size = 8192;
  o.out_size = 8192;
  std::unique_ptr<Dispatcher> d = Dispatcher::Open(std::move(tty), o, &error);
  ASSERT_TRUE(d);
  EchoState state;
  state.d = d.get();
  echo = &state;
  state.kick = d->AddTimerTrigger();
  ASSERT_EQ(d->RegisterProcTriggerHandler(SlowEcho), 0);

  constexpr std::size_t kSize = 1 << 20;
  std::vector<std::uint8_t> data(kSize);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());

  std::thread writer([&] {
    std::size_t done = 0;
    while (done < kSize) {
      const ssize_t n = ::write(pty.master_fd(), data.data() + done, std::min<std::size_t>(4096, kSize - done));
      if (n > 0) done += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
  });
  std::vector<std::uint8_t> back;
  back.reserve(kSize);
  const auto end = std::chrono::steady_clock::now() + 60s;
  std::uint8_t buf[4096];
  while (back.size() < kSize && std::chrono::steady_clock::now() < end) {
    pollfd p{pty.master_fd(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::read(pty.master_fd(), buf, sizeof buf);
    if (n > 0) back.insert(back.end(), buf, buf + n);
  }
  writer.join();
  d->SetEventBusy(true);
  EXPECT_EQ(state.count.load(), kSize);
  EXPECT_TRUE(state.received == data);
  ASSERT_EQ(back.size(), kSize);
  EXPECT_TRUE(back == data);
  d.reset();
  echo = nullptr;
}

TEST(PtyPort, OpenErrorsAreIoCodes) {
  int error = 0;
  EXPECT_EQ(OpenTtyDevice("/dev/no-such-tty-here", &error), nullptr);
  EXPECT_EQ(error, -2);
  EXPECT_EQ(OpenTtyDevice("/no-such-folder/tty", &error), nullptr);
  EXPECT_EQ(error, -3);
}

// The other side of the pseudo-terminal goes away (a soft modem closed):
// the port's handlers hear kTriggerDeviceLost, output is refused.
std::atomic<int> lost_deliveries{0};
TEST(PtyPort, ClosingTheMasterIsADeviceLost) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  int error = 0;
  std::unique_ptr<SerialDevice> tty = OpenTtyDevice(pty.slave_path(), &error);
  ASSERT_TRUE(tty) << error;
  EXPECT_EQ(tty->WaitModemChange(), ModemWait::kUnsupported);  // no modem lines to wait on
  std::unique_ptr<Dispatcher> d = Dispatcher::Open(std::move(tty), DispatcherOptions{}, &error);
  ASSERT_TRUE(d);
  lost_deliveries = 0;
  ASSERT_EQ(d->RegisterProcTriggerHandler(+[](std::uint32_t msg, std::uint32_t, std::uint32_t) {
    if (msg == kTriggerDeviceLost) ++lost_deliveries;
  }), 0);
  pty.CloseMaster();
  for (int i = 0; i < 5000 && lost_deliveries == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(lost_deliveries.load(), 1);
  EXPECT_EQ(d->PutChar('a'), kErrDeviceLost);
}

}  // namespace
}  // namespace platform

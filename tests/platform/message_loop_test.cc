// Endpoints, posted and sent messages and loop timers on a QCoreApplication.
#include "platform/core/message_loop.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The first call builds one application object that later tests share. The argument variables are
// static because QCoreApplication keeps references to argc and argv for its whole life, and the
// object is never deleted here.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "platform_loop_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
  void TearDown() override {
    // Runs after the test body's locals are gone, and handlers capture those locals by reference,
    // so no message may be pumped between the end of a body and this loop.
    for (EndpointId e : endpoints) DestroyEndpoint(e);
  }
  // Lists the endpoint for TearDown. One made with CreateEndpoint directly is not listed, and its
  // test has to destroy it.
  EndpointId Make(MessageProc proc) {
    endpoints.push_back(CreateEndpoint("test", std::move(proc)));
    return endpoints.back();
  }
  // Pumps until `done` or 5 s.
  bool RunUntil(const std::function<bool()>& done) { return RunMessagesUntil(done, 5000ms); }

  std::vector<EndpointId> endpoints;
  std::vector<std::string> log;
};

TEST_F(LoopTest, PostRunsAfterTheCurrentHandlerInFifoOrder) {
  // Declared apart from Make because the handler captures e by reference and reads it only when it
  // runs, after the id has been stored.
  EndpointId e = 0;
  e = Make([&](std::uint32_t msg, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
    if (msg == 1) {
      log.push_back("A begin");
      // If PostMessage called the handler directly, B1 would enter the log before "A end".
      PostMessage(e, 2, 1, 0);
      PostMessage(e, 2, 2, 0);
      log.push_back("A end");
    } else {
      log.push_back("B" + std::to_string(w));
    }
    return 0;
  });
  EXPECT_TRUE(IsGuiThread());
  ASSERT_TRUE(PostMessage(e, 1, 0, 0));
  ASSERT_TRUE(RunUntil([&] { return log.size() == 4; }));
  EXPECT_EQ(log, (std::vector<std::string>{"A begin", "A end", "B1", "B2"}));
  EXPECT_FALSE(PostMessage(0, 1, 0, 0));
  EXPECT_FALSE(PostMessage(9999999, 1, 0, 0));
}

TEST_F(LoopTest, PumpOneMessageRunsAtMostOnePostedMessage) {
  int runs = 0;
  const EndpointId e = Make([&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    ++runs;
    return 0;
  });
  for (int i = 0; i < 3; ++i) PostMessage(e, 5, 0, 0);
  // Three messages are queued. Each pump raises runs by exactly one, ProcessMessages drains what
  // is left, and the last pump returns false because the queue is empty.
  EXPECT_TRUE(PumpOneMessage());
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(PumpOneMessage());
  EXPECT_EQ(runs, 2);
  ProcessMessages();
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(PumpOneMessage());
}

TEST_F(LoopTest, SendFromAnotherThreadIsAnswered) {
  const EndpointId e = Make([&](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
    EXPECT_TRUE(IsGuiThread());
    // The sum uses all three arguments, so the answer 32418 + 2 + 40 = 32460 shows that each one
    // reached the handler.
    return static_cast<std::intptr_t>(msg + w + static_cast<std::uintptr_t>(l));
  });
  // A plain struct written by the worker. It is read only after join(), which orders the two
  // accesses.
  SendResult r;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    EXPECT_FALSE(IsGuiThread());
    r = SendMessageTimeout(e, 32418, 2, 40, SendKind::kNotification, 1000ms);
    done = true;
    // Storing to an atomic wakes nobody, so the GUI thread, possibly asleep in RunUntil, is
    // prompted to test done again.
    WakeServingWaiters();
  });
  ASSERT_TRUE(RunUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(r.result, 32418 + 2 + 40);
}

TEST_F(LoopTest, TimedOutNotificationsArriveLateInOrderAndQueriesAreWithdrawn) {
  std::vector<std::uintptr_t> handled;
  const EndpointId e = Make([&](std::uint32_t msg, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
    // Packs message and parameter into one number: message 1 with w = 2 gives 102. The query,
    // message 2 with w = 0, would show up as 200.
    handled.push_back(msg * 100 + w);
    return 1;
  });
  std::vector<SendResult> results;
  std::thread worker([&] {
    // The GUI thread is busy (sleeping below): every send times out.
    results.push_back(SendMessageTimeout(e, 1, 1, 0, SendKind::kNotification, 50ms));
    results.push_back(SendMessageTimeout(e, 2, 0, 0, SendKind::kQuery, 50ms));
    results.push_back(SendMessageTimeout(e, 1, 2, 0, SendKind::kNotification, 50ms));
  });
  // Joining before any pumping lets all three 50 ms time-outs run out, since std::thread::join
  // serves no messages.
  worker.join();  // the GUI thread handles nothing meanwhile
  ASSERT_EQ(results.size(), 3u);
  for (const SendResult& r : results) EXPECT_FALSE(r.answered);
  ProcessMessages();
  // Both notifications are still delivered after their sender gave up, in sending order. The
  // missing 200 shows that the query was dropped at its time-out.
  EXPECT_EQ(handled, (std::vector<std::uintptr_t>{101, 102}));
}

TEST_F(LoopTest, SendOnTheOwnThreadIsANestedDirectCall) {
  EndpointId e = 0;
  e = Make([&](std::uint32_t msg, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    log.push_back("in " + std::to_string(msg));
    if (msg == 1) {
      // Re-enters this same handler before the outer call has finished, hence "in 2" and "out 2"
      // between "in 1" and "out 1". A send merely queued for this thread could not be answered
      // until the outer call returned.
      const SendResult r = SendMessageTimeout(e, 2, 0, 0, SendKind::kQuery, 1000ms);
      EXPECT_TRUE(r.answered);
      EXPECT_EQ(r.result, 7);
    }
    log.push_back("out " + std::to_string(msg));
    return 7;
  });
  EXPECT_EQ(SendMessage(e, 1, 0, 0), 7);
  EXPECT_EQ(log, (std::vector<std::string>{"in 1", "in 2", "out 2", "out 1"}));
}

TEST_F(LoopTest, SentMessagesAreServedWhileTheGuiThreadWaitsForALock) {
  // The worker holds the lock and sends to the GUI thread; the GUI thread
  // wants the lock. Serving sent messages while waiting avoids a deadlock.
  ServingMutex mu;
  int handled = 0;
  const EndpointId e = Make([&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    ++handled;
    return 0;
  });
  std::atomic<bool> locked{false};
  SendResult r;
  std::thread worker([&] {
    std::lock_guard<ServingMutex> hold(mu);
    // Set once the lock is held. The worker keeps mu until its send returns, and the GUI thread
    // runs no message loop in this test, so the send can only be answered inside mu.Lock().
    locked = true;
    r = SendMessageTimeout(e, 1, 0, 0, SendKind::kQuery, 5000ms);
  });
  while (!locked) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  mu.Lock();
  mu.Unlock();
  worker.join();
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(handled, 1);
  // Without serving, the lock would come free only when the 5 s time-out ended, so the 2 s limit
  // tells the two cases apart.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(LoopTest, TwoLoopThreadsSendingToEachOtherDoNotDeadlock) {
  // Zero means that the worker has not created its endpoint yet, and the GUI thread yields until
  // the id appears. The worker creates, serves and destroys the endpoint on its own thread.
  std::atomic<EndpointId> worker_ep{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    worker_ep = CreateEndpoint("worker", [](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 5; });
    RunMessagesUntil([&] { return stop.load(); }, 10000ms);
    DestroyEndpoint(worker_ep);
  });
  while (!worker_ep) std::this_thread::yield();
  EXPECT_EQ(SendMessage(worker_ep, 1, 0, 0), 5);
  stop = true;
  // Prompts the worker's loop to test stop now, not at its 10 s limit, so that the join is short.
  WakeServingWaiters();
  worker.join();
}

TEST_F(LoopTest, TimersNeverFireEarlyAndKeepTheirOrder) {
  std::vector<int> order;
  std::vector<std::int64_t> late;
  const std::int64_t start = ClockMicros();
  auto arm = [&](int id, int ms) {
    StartTimer(std::chrono::milliseconds(ms), false, [&, id, ms] {
      order.push_back(id);
      // Lateness in microseconds: the 20 ms timer firing 20350 after start gives 350. A negative
      // value would mean that it fired early.
      late.push_back(ClockMicros() - start - ms * 1000);
    });
  };
  // Armed out of due order. Timers 3 and 4 share 60 ms, so their order can come only from the
  // order of arming.
  arm(3, 60);
  arm(1, 20);
  arm(2, 40);
  arm(4, 60);
  ASSERT_TRUE(RunUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  for (std::int64_t l : late) EXPECT_GE(l, 0);
}

TEST_F(LoopTest, PeriodicTimerAndStopFromItsOwnCallback) {
  int ticks = 0;
  TimerId id = 0;
  id = StartTimer(10ms, true, [&] {
    if (++ticks == 3) {
      EXPECT_TRUE(StopTimer(id));
    }
  });
  ASSERT_TRUE(RunUntil([&] { return ticks == 3; }));
  // The condition never holds, so this pumps for the full 60 ms, room for several more 10 ms ticks
  // had the stop from inside the callback failed.
  RunMessagesUntil([] { return false; }, 60ms);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(StopTimer(id));
}

TEST_F(LoopTest, QtEventLoopServesPostsSendsAndTimers) {
  // Inside QCoreApplication::exec (the program's own loop) everything flows.
  std::vector<std::string> seen;
  const EndpointId e = Make([&](std::uint32_t msg, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    seen.push_back("msg" + std::to_string(msg));
    if (msg == 3) QCoreApplication::quit();
    return 0;
  });
  std::thread worker([&] {
    // Returns once message 1 is handled, so message 2 is posted after it.
    SendMessageTimeout(e, 1, 0, 0, SendKind::kNotification, 5000ms);
    PostMessage(e, 2, 0, 0);
  });
  // Message 3 ends exec(), so it has to come last: the worker has these 100 ms to get its two
  // messages out.
  StartTimer(100ms, false, [&] { PostMessage(e, 3, 0, 0); });
  QCoreApplication::exec();
  worker.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"msg1", "msg2", "msg3"}));
}

TEST_F(LoopTest, HandlerGuardWrapsEveryHandler) {
  int guarded = 0;
  // The guard receives the handler wrapped as fn and must call it, or the handler does not run.
  // Catching here lets ProcessMessages carry on after the throw.
  SetHandlerGuard([&](const std::function<void()>& fn) {
    ++guarded;
    try {
      fn();
    } catch (const std::runtime_error&) {
      log.push_back("caught");
    }
  });
  const EndpointId e = Make([&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    throw std::runtime_error("handler fault");
  });
  PostMessage(e, 1, 0, 0);
  StartTimer(0ms, false, [] {});
  ProcessMessages();
  // The guard captures this test's locals by reference, so it is removed before they go.
  SetHandlerGuard(nullptr);
  // One call for the throwing message handler and one for the empty timer callback.
  EXPECT_EQ(guarded, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"caught"}));
}

TEST_F(LoopTest, DestroyedEndpointDropsItsMessages) {
  int runs = 0;
  const EndpointId e = CreateEndpoint("gone", [&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    ++runs;
    return 0;
  });
  PostMessage(e, 1, 0, 0);
  DestroyEndpoint(e);
  EXPECT_FALSE(IsEndpoint(e));
  ProcessMessages();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(SendMessageTimeout(e, 1, 0, 0, SendKind::kQuery, 10ms).answered);
  // A sender waiting without limit returns when the endpoint goes unserved.
  const EndpointId e2 = CreateEndpoint("gone2", [&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    ++runs;
    return 9;
  });
  std::atomic<bool> returned{false};
  std::intptr_t result = -1;
  std::thread worker([&] {
    result = SendMessage(e2, 1, 0, 0);
    returned = true;
  });
  // Gives the worker time to be waiting in SendMessage while this thread serves nothing, so that
  // the destroy meets a send in progress.
  std::this_thread::sleep_for(30ms);
  DestroyEndpoint(e2);
  worker.join();
  EXPECT_TRUE(returned);
  // The variable starts at -1 and the handler would return 9, so 0 can only be what SendMessage
  // returns for an endpoint that went away.
  EXPECT_EQ(result, 0);
  ProcessMessages();
  EXPECT_EQ(runs, 0);
}

// The engine's pattern: the delivery thread sends to the GUI thread with a
// time-out while the GUI thread holds delivery, runs exclusively or closes
// the port. Each of those waits serves the send, so nothing stalls.
EndpointId gui_endpoint = 0;
std::atomic<int> answered_sends{0};
std::atomic<int> started_sends{0};
void SendingHandler(std::uint32_t, std::uint32_t, std::uint32_t) {
  // Counted before the send, so WaitForDelivery returns while the send may still be unanswered.
  ++started_sends;
  if (SendMessageTimeout(gui_endpoint, 32418, 0, 0, SendKind::kNotification, 5000ms).answered) {
    ++answered_sends;
  }
}

// Waits (real time) until the handler has begun its `n`-th delivery.
void WaitForDelivery(int n) {
  // Sleeps without serving messages, which leaves the send pending for the dispatcher call that
  // follows.
  for (int i = 0; i < 5000 && started_sends.load() < n; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GE(started_sends.load(), n);
}

TEST_F(LoopTest, GuiWaitsOnTheDispatcherServeSendsFromTheDeliveryThread) {
  answered_sends = 0;
  started_sends = 0;
  gui_endpoint = Make([](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
  auto device = std::make_shared<FakeSerialDevice>();
  int error = 0;
  std::unique_ptr<Dispatcher> d = Dispatcher::Open(device, DispatcherOptions{}, &error);
  ASSERT_TRUE(d);
  d->RegisterProcTriggerHandler(SendingHandler);
  const auto start = std::chrono::steady_clock::now();
  // Each wait begins while a delivery is under way, which then waits for us.
  device->Feed("1");
  WaitForDelivery(1);
  // Waits for the running delivery to end. The count of 1 straight afterwards shows that the send
  // was answered during that wait.
  d->SetEventBusy(true);
  EXPECT_EQ(answered_sends.load(), 1);
  d->SetEventBusy(false);
  device->Feed("2");
  WaitForDelivery(2);
  d->CallExclusive([] {});
  EXPECT_EQ(answered_sends.load(), 2);
  device->Feed("3");
  WaitForDelivery(3);
  d.reset();
  EXPECT_EQ(answered_sends.load(), 3);
  // A send that stalled would have waited out its 5 s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A query's handler that cancels (waits for the delivery that asked it)
// would deadlock if the sender waited for it: the query ends at its
// time-out, the delivery returns, then the cancel runs.
std::atomic<bool> query_answered{true};
std::atomic<bool> in_query_delivery{false};
void QueryingHandler(std::uint32_t msg, std::uint32_t, std::uint32_t) {
  if (msg != kTriggerAvail) return;
  in_query_delivery = true;
  query_answered =
      SendMessageTimeout(gui_endpoint, 32421, 0, 0, SendKind::kQuery, 200ms).answered;
  in_query_delivery = false;
}

TEST_F(LoopTest, AQueryWhoseHandlerWaitsForTheDeliveryEndsAtItsTimeOut) {
  auto device = std::make_shared<FakeSerialDevice>();
  int error = 0;
  std::unique_ptr<Dispatcher> d = Dispatcher::Open(device, DispatcherOptions{}, &error);
  ASSERT_TRUE(d);
  bool cancelled = false;
  gui_endpoint = Make([&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    // Waits for the delivery that is itself waiting for this handler. After 200 ms the query gives
    // up, QueryingHandler clears its flag and returns, and only then does the inner function run.
    d->CallExclusive([&] {
      EXPECT_FALSE(in_query_delivery.load());
      cancelled = true;
    });
    return 1;
  });
  d->RegisterProcTriggerHandler(QueryingHandler);
  const auto start = std::chrono::steady_clock::now();
  device->Feed("RING");
  ASSERT_TRUE(RunUntil([&] { return cancelled; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  d->SetEventBusy(true);
  EXPECT_FALSE(query_answered.load());
}

}  // namespace
}  // namespace platform

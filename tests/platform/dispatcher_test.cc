// The dispatcher on the in-process fake device: trigger order and timing,
// stale handles, event busy, the rings and line control.
#include "platform/core/dispatcher.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

// One delivered trigger. The time comes from ClockMicros, so it can be compared with tick counts
// even while the clock is scaled.
struct Call {
  std::uint32_t msg;
  std::uint32_t wparam;
  std::int64_t at;
};

// One recorder for the plain-function handler; tests run one at a time.
struct Recorder {
  std::mutex mu;
  // Guarded by mu, because the delivery thread appends while the test thread copies.
  std::vector<Call> calls;
  // Number of Handler calls running now; above one means two deliveries overlapped.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> sleep_ms{0};
  // Optional extra work for one test. It runs on the delivering thread without mu held.
  std::function<void(std::uint32_t, std::uint32_t)> extra;
};
// Set in SetUp and cleared in TearDown. The handlers dereference it unchecked, so it has to stay
// set for as long as a dispatcher can deliver.
Recorder* rec = nullptr;

void Handler(std::uint32_t msg, std::uint32_t wparam, std::uint32_t lparam) {
  (void)lparam;
  // fetch_add returns the count before this call, so anything but 0 means another call is still
  // inside. The flag is never cleared, so a short overlap is still seen at the end of the test.
  if (rec->inside.fetch_add(1) != 0) rec->overlapped = true;
  {
    // The lock ends before the extra work and the sleep. That lets WaitCalls see the call while
    // the handler is still running, which several tests rely on.
    std::lock_guard<std::mutex> lock(rec->mu);
    rec->calls.push_back({msg, wparam, ClockMicros()});
  }
  if (rec->extra) rec->extra(msg, wparam);
  if (rec->sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rec->sleep_ms.load()));
  rec->inside.fetch_sub(1);
}

// Adds 1000000 to the message so that its calls can be told from those of Handler in the shared
// list.
void Handler2(std::uint32_t msg, std::uint32_t wparam, std::uint32_t) {
  std::lock_guard<std::mutex> lock(rec->mu);
  rec->calls.push_back({msg + 1000000, wparam, ClockMicros()});
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = &recorder;
    device = std::make_shared<FakeSerialDevice>();
    // Starts as an error so that the check for 0 proves Open wrote the result.
    int error = 1;
    DispatcherOptions o;
    // Small rings, 256 bytes in and 64 out, let the tests fill them with little data.
    o.in_size = 256;
    o.out_size = 64;
    d = Dispatcher::Open(device, o, &error);
    ASSERT_TRUE(d);
    ASSERT_EQ(error, 0);
  }
  void TearDown() override {
    // The dispatcher goes first: a delivery still running would otherwise find rec null.
    d.reset();
    rec = nullptr;
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(recorder.mu);
    return recorder.calls;
  }
  // Waits (real time) until `n` calls were recorded.
  bool WaitCalls(std::size_t n, int ms = 3000) {
    // Measured on the steady clock, not ClockMicros, so that a changed clock scale does not
    // stretch or shorten the limit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (Calls().size() >= n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  Recorder recorder;
  std::shared_ptr<FakeSerialDevice> device;
  // Declared last, so it is destroyed before the device and the recorder it uses even when
  // TearDown has not reset it.
  std::unique_ptr<Dispatcher> d;
};

TEST_F(DispatcherTest, TimersFireInDueOrderNeverEarlyOneAtATime) {
  ASSERT_EQ(d->RegisterProcTriggerHandler(Handler), 0);
  recorder.sleep_ms = 30;  // long handlers: later firings queue up behind them
  const int a = d->AddTimerTrigger(), b = d->AddTimerTrigger(), c = d->AddTimerTrigger();
  const int same = d->AddTimerTrigger();
  ASSERT_GT(a, 0);
  // Taken before the first timer is armed. The measured waits can therefore only be too long, and
  // a firing that looks early really is early.
  const std::int64_t armed = ClockMicros();
  struct Arm { int handle; int ticks; };
  // Armed out of due order: c at 3 ticks, a at 1, then b and same both at 2. Sorting by due time
  // gives a, b, same, c.
  for (Arm arm : {Arm{c, 3}, Arm{a, 1}, Arm{b, 2}, Arm{same, 2}}) {
    ASSERT_EQ(d->SetTimerTrigger(arm.handle, arm.ticks, true), 0);
  }
  ASSERT_TRUE(WaitCalls(4));
  const std::vector<Call> calls = Calls();
  const std::vector<int> order = {a, b, same, c};  // equal due times keep arm order
  const std::vector<int> ticks = {1, 2, 2, 3};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i].msg, kTriggerTimer);
    EXPECT_EQ(calls[i].wparam, static_cast<std::uint32_t>(order[i]));
    EXPECT_GE(calls[i].at - armed, TicksToClockMicros(ticks[i]));
  }
  EXPECT_FALSE(recorder.overlapped);
}

TEST_F(DispatcherTest, ReArmAndRemoveDropUndeliveredFirings) {
  ASSERT_EQ(d->RegisterProcTriggerHandler(Handler), 0);
  const int t = d->AddTimerTrigger(), gone = d->AddTimerTrigger(), later = d->AddTimerTrigger();
  // Re-arming before expiry moves the firing: one delivery, not before 4 ticks.
  const std::int64_t armed = ClockMicros();
  d->SetTimerTrigger(t, 1, true);
  d->SetTimerTrigger(t, 4, true);
  ASSERT_TRUE(WaitCalls(1));
  EXPECT_GE(Calls()[0].at - armed, TicksToClockMicros(4));
  // Fired but held back by event busy, then removed or re-armed: never delivered.
  d->SetEventBusy(true);
  d->SetTimerTrigger(gone, 0, true);
  d->SetTimerTrigger(later, 0, true);
  // Gives both zero-tick timers time to expire, so that removal and re-arming act on firings that
  // are already waiting for delivery.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(d->RemoveTrigger(gone), 0);
  EXPECT_EQ(d->SetTimerTrigger(later, 2, true), 0);
  d->SetEventBusy(false);
  // The count includes the delivery from the first half, so 2 means one new call. The sleep after
  // it gives a wrongly kept firing time to show up before the exact count is checked.
  ASSERT_TRUE(WaitCalls(2));
  std::this_thread::sleep_for(200ms);
  const std::vector<Call> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].wparam, static_cast<std::uint32_t>(later));
  // Disarming cancels.
  d->SetTimerTrigger(t, 1, true);
  d->SetTimerTrigger(t, 1, false);
  // A tick is about 55 ms, so 150 ms is well past the moment the cancelled timer would have fired.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(DispatcherTest, ScaledClockShortensTimersButNeverFiresEarly) {
  ASSERT_EQ(d->RegisterProcTriggerHandler(Handler), 0);
  SetClockScale(50.0);
  const int t = d->AddTimerTrigger();
  const std::int64_t armed = ClockMicros();
  const auto real_start = std::chrono::steady_clock::now();
  d->SetTimerTrigger(t, SecsToTicks(10), true);  // 182 ticks: 200 ms of real time
  const bool fired = WaitCalls(1, 3000);
  const auto real = std::chrono::steady_clock::now() - real_start;
  // Restored before the assertions, because a failing ASSERT returns at once and would leave the
  // other tests on a scaled clock.
  SetClockScale(1.0);
  ASSERT_TRUE(fired);
  EXPECT_GE(Calls()[0].at - armed, TicksToClockMicros(182));
  EXPECT_LT(real, 2s);
}

TEST_F(DispatcherTest, StaleAndZeroHandlesAreHarmlessErrors) {
  const int t = d->AddTimerTrigger();
  const int s = d->AddStatusTrigger(stOutBuffFree);
  ASSERT_GE(t, 1);
  // Handles count up from at least 1 across timer and status triggers, so 0 can never name one.
  ASSERT_GT(s, t);
  EXPECT_EQ(d->RemoveTrigger(t), 0);
  // Zero, negative, already removed and never issued handles all get the same error code.
  for (int h : {0, -1, t, 9999}) {
    EXPECT_EQ(d->SetTimerTrigger(h, 1, true), kErrBadArgument) << h;
    EXPECT_EQ(d->RemoveTrigger(h), kErrBadArgument) << h;
  }
  EXPECT_EQ(d->SetTimerTrigger(s, 1, true), kErrBadArgument);  // not a timer
  // The timer added here stays in the table and takes up a slot, which matters for the count
  // below.
  EXPECT_EQ(d->SetStatusTrigger(d->AddTimerTrigger(), 1, true), kErrBadArgument);
  // Handles are never reused, and the table has a limit.
  std::vector<int> handles;
  int h;
  while ((h = d->AddTimerTrigger()) > 0) handles.push_back(h);
  EXPECT_EQ(h, kErrNoMoreTriggers);
  // Two slots were already taken, by the status trigger s and by the timer added for the mismatch
  // check. The removed t gave its slot back.
  EXPECT_EQ(static_cast<int>(handles.size()), kMaxTriggers - 2);
  for (int x : handles) EXPECT_NE(x, t);
  EXPECT_EQ(d->RemoveTrigger(handles[0]), 0);
  // Removing one trigger frees a slot, yet the new handle is higher than the last one issued:
  // slots are reused, numbers are not.
  EXPECT_GT(d->AddTimerTrigger(), handles.back());
  // Handler was never registered in this test, so there is nothing to remove.
  EXPECT_EQ(d->DeregisterProcTriggerHandler(Handler), kErrBadArgument);
  EXPECT_EQ(d->RegisterProcTriggerHandler(nullptr), kErrBadArgument);
}

TEST_F(DispatcherTest, EventBusyHoldsDeliveryAndReleasesInOrder) {
  ASSERT_EQ(d->RegisterProcTriggerHandler(Handler), 0);
  const int t = d->AddTimerTrigger();
  EXPECT_FALSE(d->SetEventBusy(true));
  EXPECT_TRUE(d->SetEventBusy(true));  // reports the former setting
  d->SetTimerTrigger(t, 0, true);
  // Lets the timer expire before the input arrives, so the order in which the two triggers wait is
  // known.
  std::this_thread::sleep_for(20ms);
  device->Feed("abc");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(d->SetEventBusy(false));
  ASSERT_TRUE(WaitCalls(2));
  const std::vector<Call> calls = Calls();
  EXPECT_EQ(calls[0].msg, kTriggerTimer);
  EXPECT_EQ(calls[1].msg, kTriggerAvail);
  // For a data trigger wparam is the number of bytes waiting: one delivery covers all three.
  EXPECT_EQ(calls[1].wparam, 3u);
}

TEST_F(DispatcherTest, EventBusyFromAnotherThreadWaitsForTheDeliveryInProgress) {
  ASSERT_EQ(d->RegisterProcTriggerHandler(Handler), 0);
  recorder.sleep_ms = 200;
  device->Feed("x");
  // Returns as soon as the call is recorded, while the handler is still in its 200 ms sleep, so
  // the next line really meets a delivery in progress.
  ASSERT_TRUE(WaitCalls(1));
  d->SetEventBusy(true);
  // SetEventBusy(true) has returned, so the handler must have left, not merely be barred from
  // starting again.
  EXPECT_EQ(recorder.inside.load(), 0);
  // And CallExclusive never overlaps a delivery.
  d->SetEventBusy(false);
  recorder.sleep_ms = 50;
  for (int i = 0; i < 5; ++i) {
    device->Feed("y");
    d->CallExclusive([&] {
      EXPECT_EQ(recorder.inside.load(), 0);
      // Calling Handler inside the exclusive section raises the same counter as a delivery. A
      // delivery starting meanwhile would set overlapped.
      Handler(0, 0, 0);
    });
  }
  EXPECT_FALSE(recorder.overlapped);
}

TEST_F(DispatcherTest, NoWakeUpForInputIsLost) {
  // A slow handler reading one byte per call: bytes arriving meanwhile bring
  // another delivery, and every byte is read.
  ASSERT_EQ(d->RegisterProcTriggerHandler(Handler), 0);
  std::string got;
  // The test thread polls this count instead of the string, which belongs to the delivery thread
  // until delivery is stopped.
  std::atomic<std::size_t> got_count{0};
  recorder.extra = [&](std::uint32_t msg, std::uint32_t) {
    char c;
    if (msg == kTriggerAvail) {
      while (d->GetChar(c) == 0) got += c;
    }
    got_count = got.size();
  };
  recorder.sleep_ms = 2;
  std::string sent;
  for (int i = 0; i < 200; ++i) {
    // Pieces of 1, 2 and 3 bytes with changing letters ("a", "bb", "ccc", "d") make a lost,
    // doubled or swapped byte visible. They add up to 399 bytes, more than the 256-byte input
    // ring, so the handler has to keep reading for all of them to get through.
    const std::string piece(1 + i % 3, static_cast<char>('a' + i % 26));
    sent += piece;
    device->Feed(piece);
    if (i % 7 == 0) std::this_thread::sleep_for(1ms);
  }
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (got_count < sent.size() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  d->SetEventBusy(true);  // `got` is stable once no delivery runs
  EXPECT_EQ(got, sent);
  EXPECT_FALSE(d->CharReady());
}

TEST_F(DispatcherTest, LengthTriggerWaitsForThatManyBytes) {
  ASSERT_EQ(d->RegisterProcTriggerHandler(Handler), 0);
  // Two bytes stay below the mark of 4 and bring no call; the next two reach it and bring one call
  // reporting 4.
  d->SetLengthTrigger(4);
  device->Feed("ab");
  std::this_thread::sleep_for(80ms);
  EXPECT_TRUE(Calls().empty());
  device->Feed("cd");
  ASSERT_TRUE(WaitCalls(1));
  EXPECT_EQ(Calls()[0].wparam, 4u);
}

TEST_F(DispatcherTest, HandlersGetEveryTriggerInRegistrationOrder) {
  ASSERT_EQ(d->RegisterProcTriggerHandler(Handler), 0);
  ASSERT_EQ(d->RegisterProcTriggerHandler(Handler2), 0);
  // A handler can be registered once only; a second entry would make it run twice per trigger.
  EXPECT_EQ(d->RegisterProcTriggerHandler(Handler), kErrBadArgument);
  const int t = d->AddTimerTrigger();
  d->SetTimerTrigger(t, 0, true);
  // One firing gives two calls, one for each handler.
  ASSERT_TRUE(WaitCalls(2));
  std::vector<Call> calls = Calls();
  EXPECT_EQ(calls[0].msg, kTriggerTimer);
  EXPECT_EQ(calls[1].msg, kTriggerTimer + 1000000);
  EXPECT_EQ(d->DeregisterProcTriggerHandler(Handler2), 0);
}

TEST_F(DispatcherTest, FullOutputRingIsAnErrorCodeNeverPartial) {
  device->SetWriteStalled(true);
  std::this_thread::sleep_for(10ms);
  // 65 bytes can never fit a 64-byte ring, so the code differs from the one for a ring that is
  // full just now.
  EXPECT_EQ(d->PutBlock(std::string(65, 'x').data(), 65), kErrOutputBufferTooSmall);
  // The writer may hold one chunk in flight; fill until the ring refuses.
  int code = 0;
  std::size_t queued = 0;
  while ((code = d->PutChar('a')) == 0) ++queued;
  EXPECT_EQ(code, kErrBufferIsFull);
  EXPECT_EQ(d->OutBuffFree(), 0u);
  // At least 64, not exactly: whatever the writer took before it stalled made room for more.
  EXPECT_GE(queued, 64u);
  // Refused as a whole; no part of a string is queued.
  EXPECT_EQ(d->PutString("bc"), kErrBufferIsFull);
  d->FlushOutBuffer();
  EXPECT_EQ(d->OutBuffUsed(), 0u);
  EXPECT_EQ(d->PutString("hello"), 0);
  device->SetWriteStalled(false);
  ASSERT_TRUE(d->DrainOutput(2000));
  const std::vector<std::uint8_t> w = device->TakeWritten();
  // Flushing empties the ring but not a chunk the writer already holds, so some of the earlier
  // bytes may come out first. Only the last five are compared.
  const std::string tail(w.end() - 5, w.end());
  EXPECT_EQ(tail, "hello");
}

TEST_F(DispatcherTest, LineControlIsRecorded) {
  device->TakeWritten();
  EXPECT_EQ(d->SetModem(false, false), 0);
  EXPECT_EQ(d->SetModem(true, true), 0);
  EXPECT_EQ(d->ChangeBaud(0), 0);  // unchanged
  EXPECT_EQ(d->ChangeBaud(9600), 0);
  std::int32_t baud;
  TParity parity;
  std::uint8_t data_bits, stop_bits;
  EXPECT_EQ(d->GetLine(baud, parity, data_bits, stop_bits), 0);
  EXPECT_EQ(baud, 9600);
  EXPECT_EQ(parity, pNone);
  EXPECT_EQ(data_bits, 8);
  EXPECT_EQ(stop_bits, 1);
  std::vector<FakeSerialDevice::LineEvent> ev = device->LineEvents();
  // Open: line + lines; then off, on, one baud change (0 changes nothing).
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[2].kind, FakeSerialDevice::LineEvent::kModemLines);
  EXPECT_FALSE(ev[2].dtr);
  EXPECT_FALSE(ev[2].rts);
  EXPECT_TRUE(ev[3].dtr && ev[3].rts);
  EXPECT_EQ(ev[4].kind, FakeSerialDevice::LineEvent::kLine);
  EXPECT_EQ(ev[4].line.baud, 9600);
  EXPECT_EQ(device->baud(), 9600);
}

TEST_F(DispatcherTest, FlowControlMarks) {
  // Nobody reads: the input ring fills. RTS drops at the full mark and comes
  // back at the resume mark; XOFF/XON go out for software flow.
  ASSERT_EQ(d->HWFlowEnable(200, 50, hwfUseRTS), 0);
  ASSERT_EQ(d->SWFlowEnable(150, 40), 0);
  device->Feed(std::string(220, 'z'));
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (d->InBuffUsed() < 220 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(device->WaitWritten(1, 2000));
  EXPECT_FALSE(device->rts());
  // 0x13 is XOFF. Comparing the whole output shows it was sent once, not again for each further
  // byte.
  EXPECT_EQ(device->TakeWritten(), std::vector<std::uint8_t>{0x13});
  char buf[256];
  EXPECT_EQ(d->GetBlock(buf, 185), 185u);  // 35 left: below both resume marks
  EXPECT_TRUE(device->rts());
  ASSERT_TRUE(device->WaitWritten(1, 2000));
  // 0x11 is XON, again sent once.
  EXPECT_EQ(device->TakeWritten(), std::vector<std::uint8_t>{0x11});
  // The resume mark has to lie below the full mark; equal marks are refused.
  EXPECT_EQ(d->SWFlowEnable(10, 10), kErrBadArgument);
  // The ring is never overrun: bytes beyond it wait in the device.
  device->Feed(std::string(400, 'q'));
  std::this_thread::sleep_for(100ms);
  // 35 bytes left over plus 400 new ones make 435. The ring takes 256 and the other 179 stay in
  // the device until reads make room.
  EXPECT_EQ(d->InBuffUsed(), 256u);
  std::size_t total = 0;
  while (total < 435) {
    const std::size_t n = d->GetBlock(buf, sizeof buf);
    total += n;
    if (n == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(total, 435u);
}

TEST_F(DispatcherTest, RequireCtsHoldsOutput) {
  ASSERT_EQ(d->HWFlowEnable(0, 0, hwfRequireCTS), 0);
  // DSR without CTS: the bytes are accepted into the ring but must not reach the device.
  device->SetModemStatus(kMsDsr);
  EXPECT_EQ(d->PutString("AT\r"), 0);
  EXPECT_FALSE(device->WaitWritten(1, 100));
  device->SetModemStatus(kMsDsr | kMsCts);
  ASSERT_TRUE(device->WaitWritten(3, 2000));
}

TEST_F(DispatcherTest, OutputStatusTriggers) {
  ASSERT_EQ(d->RegisterProcTriggerHandler(Handler), 0);
  const int used = d->AddStatusTrigger(stOutBuffUsed);
  device->SetWriteStalled(true);
  // Queued before the trigger is armed, so the used count starts above its threshold.
  d->PutString("0123456789");
  // A threshold of 0 on used bytes means the output has run empty. That cannot happen while the
  // device is stalled.
  ASSERT_EQ(d->SetStatusTrigger(used, 0, true), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(Calls().empty());
  device->SetWriteStalled(false);
  ASSERT_TRUE(WaitCalls(1));
  EXPECT_EQ(Calls()[0].msg, kTriggerStatus);
  EXPECT_EQ(Calls()[0].wparam, static_cast<std::uint32_t>(used));
}

TEST_F(DispatcherTest, DataPointersAndTheProcessList) {
  int a = 0, b = 0;
  EXPECT_EQ(d->SetDataPointer(&a, 1), 0);
  EXPECT_EQ(d->SetDataPointer(&b, 2), 0);
  // Slots are numbered from 1 to kDataPointerSlots; both neighbours of that range are refused.
  EXPECT_EQ(d->SetDataPointer(&b, 0), kErrBadArgument);
  EXPECT_EQ(d->SetDataPointer(&b, kDataPointerSlots + 1), kErrBadArgument);
  EXPECT_EQ(d->GetDataPointer(1), &a);
  EXPECT_EQ(d->GetDataPointer(2), &b);
  EXPECT_EQ(d->GetDataPointer(3), nullptr);
  EXPECT_EQ(DispatcherList(d->Handle()), d.get());
  EXPECT_EQ(DispatcherList(0), nullptr);
  // Copied now because the last check needs it after the dispatcher is gone.
  const int handle = d->Handle();
  // Trigger messages carry the handle in lParam's high half.
  static std::atomic<std::uint32_t> seen_lparam{0};
  seen_lparam = 0;
  // A handler is a plain function pointer, so the lambda may capture nothing; it can write
  // seen_lparam because that is static. The plus sign forces the conversion.
  d->RegisterProcTriggerHandler(+[](std::uint32_t, std::uint32_t, std::uint32_t l) {
    seen_lparam = l;
  });
  d->SetTimerTrigger(d->AddTimerTrigger(), 0, true);
  // Polls for up to a second. Zero means not delivered yet, which works because a real handle
  // makes the value nonzero.
  for (int i = 0; i < 200 && seen_lparam == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(seen_lparam >> 16, static_cast<std::uint32_t>(handle));
  d.reset();
  EXPECT_EQ(DispatcherList(handle), nullptr);
}

// A device that goes away for good: handlers hear it once, kept until one
// is registered; output is refused from then on.
TEST_F(DispatcherTest, ALostDeviceIsReportedOnceAndRefusesOutput) {
  device->Unplug();
  for (int i = 0; i < 2000 && d->PutChar('a') != kErrDeviceLost; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(d->PutString("AT\r"), kErrDeviceLost);
  ASSERT_EQ(d->RegisterProcTriggerHandler(Handler), 0);
  ASSERT_TRUE(WaitCalls(1));
  EXPECT_EQ(Calls()[0].msg, kTriggerDeviceLost);
  EXPECT_EQ(Calls()[0].wparam, 0u);
  // Once only; other triggers go on being delivered.
  d->SetTimerTrigger(d->AddTimerTrigger(), 0, true);
  ASSERT_TRUE(WaitCalls(2));
  EXPECT_EQ(Calls()[1].msg, kTriggerTimer);
}

// A modem-status trigger fires when a line it watches changes. Where the
// device can wait for line changes it is woken by them and not looked at
// meanwhile; where it cannot (a pseudo-terminal) it is looked at every
// 20 ms while armed.
TEST_F(DispatcherTest, ModemStatusTriggerWokenByLineChangesOrLookedAt) {
  for (bool wakes : {true, false}) {
    SCOPED_TRACE(wakes ? "device wakes" : "device looked at");
    TearDown();
    recorder.calls.clear();
    SetUp();
    device->SetModemWaitSupported(wakes);
    ASSERT_EQ(d->RegisterProcTriggerHandler(Handler), 0);
    const int ring = d->AddStatusTrigger(stModemStatus);
    ASSERT_EQ(d->SetStatusTrigger(ring, kMsRing, true), 0);
    const int reads = device->ModemStatusReads();
    if (wakes) {
      // Nothing changes: at most the slow safety look reads the lines.
      std::this_thread::sleep_for(300ms);
      EXPECT_LE(device->ModemStatusReads() - reads, 2);
    } else {
      for (int i = 0; i < 3000 && device->ModemStatusReads() - reads < 5; ++i) {
        std::this_thread::sleep_for(1ms);
      }
      EXPECT_GE(device->ModemStatusReads() - reads, 5);
    }
    EXPECT_TRUE(Calls().empty());
    device->SetModemStatus(kMsCts | kMsDsr | kMsDcd);  // a line it does not watch
    device->SetModemStatus(kMsCts | kMsDsr | kMsDcd | kMsRing);
    ASSERT_TRUE(WaitCalls(1));
    EXPECT_EQ(Calls()[0].msg, kTriggerStatus);
    EXPECT_EQ(Calls()[0].wparam, static_cast<std::uint32_t>(ring));
  }
}

}  // namespace
}  // namespace platform

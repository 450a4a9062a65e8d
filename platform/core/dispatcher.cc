#include "platform/core/dispatcher.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>

#include "platform/core/message_loop.h"

namespace platform {

namespace {

constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kDispatchLogSize = 4096;
constexpr int kMaxHandle = 32767;
// How often armed modem-status triggers are looked at, on clock micros:
// without a wake-up on line changes, and as a safety net with one.
constexpr std::int64_t kModemLookMicros = 20'000;
constexpr std::int64_t kModemLookWokenMicros = 1'000'000;

// A byte ring of fixed capacity. Not thread-safe: the dispatcher's lock guards it.
class Ring {
 public:
  // The capacity must not be zero, because positions are taken modulo buf_.size().
  // Dispatcher::Open refuses sizes below 16 before it builds a ring.
  explicit Ring(std::size_t capacity) : buf_(capacity) {}
  std::size_t size() const { return count_; }
  std::size_t capacity() const { return buf_.size(); }
  std::size_t free() const { return buf_.size() - count_; }
  void clear() { head_ = count_ = 0; }
  // Copies up to `n` bytes from the front without taking them.
  std::size_t Peek(std::uint8_t* out, std::size_t n, std::size_t skip = 0) const {
    // A skip at or past the stored bytes gives 0. A run that crosses the end of the buffer is
    // copied in two parts: with capacity 16, head_ 14 and 5 bytes stored, `first` is 2 and the
    // other 3 come from the start of the buffer.
    n = std::min(n, count_ > skip ? count_ - skip : 0);
    const std::size_t start = (head_ + skip) % buf_.size();
    const std::size_t first = std::min(n, buf_.size() - start);
    std::memcpy(out, buf_.data() + start, first);
    std::memcpy(out + first, buf_.data(), n - first);
    return n;
  }
  void Drop(std::size_t n) {
    n = std::min(n, count_);
    head_ = (head_ + n) % buf_.size();
    count_ -= n;
  }
  // Appends all of `n` bytes; the caller checked free() >= n.
  void Append(const std::uint8_t* in, std::size_t n) {
    const std::size_t tail = (head_ + count_) % buf_.size();
    const std::size_t first = std::min(n, buf_.size() - tail);
    std::memcpy(buf_.data() + tail, in, first);
    std::memcpy(buf_.data(), in + first, n - first);
    count_ += n;
  }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t head_ = 0, count_ = 0;
};

// The process-wide list of dispatchers by handle.
struct DispatcherTable {
  std::mutex mu;
  std::map<int, Dispatcher*> by_handle;
  int last_handle = 0;
};

DispatcherTable& Table() {
  static DispatcherTable table;
  return table;
}

}  // namespace

struct Dispatcher::Impl {
  struct Trigger {
    bool timer = true;
    TStatusKind status_kind = stModemStatus;
    bool active = false;
    std::int64_t due = 0;       // timer: clock micros
    std::uint64_t order = 0;    // arm order, breaks ties of equal due times
    std::uint32_t value = 0;    // status: the armed value
    std::uint32_t last_status = 0;
  };
  struct Firing {
    std::uint32_t msg;
    int handle;  // 0 for avail
  };

  Impl(Dispatcher* owner, std::shared_ptr<SerialDevice> dev, const DispatcherOptions& o)
      : self(owner), device(std::move(dev)), in(o.in_size), out(o.out_size), line(o.line),
        dtr(o.dtr), rts(o.rts) {}

  Dispatcher* self;
  std::shared_ptr<SerialDevice> device;

  std::mutex mu;
  std::condition_variable reader_cv, writer_cv, delivery_cv, drain_cv;
  bool stop = false;

  // rings and line
  Ring in, out;
  std::uint64_t out_flush_gen = 0;
  std::size_t out_in_flight = 0;
  LineSettings line;
  bool dtr, rts;
  std::uint8_t hw_flow = 0;
  std::size_t hw_full = 0, hw_resume = 0;
  bool hw_held = false;  // RTS/DTR dropped because the input ring is above the full mark
  bool sw_flow = false;
  std::size_t sw_full = 0, sw_resume = 0;
  bool xoff_sent = false;
  std::vector<std::uint8_t> xchars;  // XON/XOFF to send ahead of the ring
  bool reader_failed = false;   // the device went away: no more input
  bool lost_reported = false;   // kTriggerDeviceLost queued
  bool delivery_exited = false;

  // line watcher (devices that can wait for modem-line changes)
  std::condition_variable watcher_cv;
  bool watcher_started = false;
  bool modem_wait_unsupported = false;

  // triggers and delivery
  std::map<int, Trigger> triggers;
  // Starts at 1 because handle 0 marks the avail firing in `pending`.
  int next_trigger = 1;
  std::uint64_t next_order = 1;
  std::deque<Firing> pending;
  bool avail_pending = false;
  std::size_t length_trigger = 1;
  std::uint64_t arrivals = 0;          // bytes ever put into the input ring
  std::uint64_t arrivals_seen = 0;     // `arrivals` when the last avail delivery began
  std::vector<TTriggerHandlerProc> handlers;
  bool busy = false;
  bool in_delivery = false;
  int delivering_handle = -1;
  // Meaningful while exclusive_depth is above 0; the depth lets the same thread nest
  // CallExclusive.
  std::thread::id exclusive_owner;
  int exclusive_depth = 0;
  // Number of threads inside WaitDeliveryIdle; with none, the end of a delivery skips the wake-up.
  std::atomic<int> serving_waiters{0};

  std::array<void*, kDataPointerSlots + 1> data{};
  bool logging = false;
  std::deque<DispatchEntry> log;

  std::thread reader, writer, delivery, watcher;
  std::atomic<std::thread::id> delivery_id{};

  // ---- flow control (mu held) ----
  void ApplyModemLines() {
    const bool held = hw_held;
    const bool out_dtr = (held && (hw_flow & hwfUseDTR)) ? false : dtr;
    const bool out_rts = (held && (hw_flow & hwfUseRTS)) ? false : rts;
    device->SetModemLines(out_dtr, out_rts);
  }

  // Stops the peer once the ring reaches a full mark. The hw_held and xoff_sent flags make this
  // happen once per crossing and leave a gap before release: with marks 3686 and 409, the peer is
  // stopped at 3686 bytes and let go again at 409, not at 3685.
  void CheckFlowAfterInput() {
    if ((hw_flow & (hwfUseDTR | hwfUseRTS)) && !hw_held && in.size() >= hw_full) {
      hw_held = true;
      ApplyModemLines();
    }
    if (sw_flow && !xoff_sent && in.size() >= sw_full) {
      xoff_sent = true;
      xchars.push_back(kXoff);
      writer_cv.notify_one();
    }
  }

  void CheckFlowAfterRead() {
    if (hw_held && in.size() <= hw_resume) {
      hw_held = false;
      ApplyModemLines();
    }
    if (sw_flow && xoff_sent && in.size() <= sw_resume) {
      xoff_sent = false;
      xchars.push_back(kXon);
      writer_cv.notify_one();
    }
    // ReaderLoop sleeps while the ring is full, so whoever takes bytes out must come through here
    // to wake it.
    reader_cv.notify_one();
  }

  // ---- threads ----
  void ReaderLoop() {
    std::vector<std::uint8_t> buf(kChunk);
    for (;;) {
      std::size_t room;
      {
        std::unique_lock<std::mutex> lock(mu);
        reader_cv.wait(lock, [&] { return stop || in.free() > 0; });
        if (stop) return;
        room = std::min(in.free(), kChunk);
      }
      // Only this thread adds input, so the room can only grow meanwhile.
      const int n = device->Read(buf.data(), room);
      std::lock_guard<std::mutex> lock(mu);
      if (stop) return;
      if (n < 0) {
        // Gone for good: tell the handlers once (CollectFirings).
        reader_failed = true;
        delivery_cv.notify_one();
        return;
      }
      if (n == 0) continue;
      in.Append(buf.data(), static_cast<std::size_t>(n));
      arrivals += static_cast<std::uint64_t>(n);
      CheckFlowAfterInput();
      delivery_cv.notify_one();
    }
  }

  bool CanTransmit() {
    // With neither option set the modem status is not queried at all.
    const std::uint8_t need = hw_flow & (hwfRequireCTS | hwfRequireDSR);
    if (!need) return true;
    const std::uint32_t status = device->ModemStatus();
    if ((need & hwfRequireCTS) && !(status & kMsCts)) return false;
    if ((need & hwfRequireDSR) && !(status & kMsDsr)) return false;
    return true;
  }

  void WriterLoop() {
    std::vector<std::uint8_t> buf(kChunk);
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      if (stop) return;
      if (!xchars.empty()) {
        // Flow characters go out at once, even while CTS holds the data back.
        std::vector<std::uint8_t> x;
        x.swap(xchars);
        lock.unlock();
        device->Write(x.data(), x.size());
        lock.lock();
        continue;
      }
      if (out.size() == 0) {
        drain_cv.notify_all();
        // No predicate is needed: the checks above and the start of the wait happen under one hold
        // of the lock, so a notification cannot fall between them, and a spurious wake-up just
        // repeats the checks.
        writer_cv.wait(lock);
        continue;
      }
      if (!CanTransmit()) {
        // Modem lines give no wake-up on every device: look again shortly,
        // only while output is held back.
        writer_cv.wait_for(lock, std::chrono::milliseconds(5));
        continue;
      }
      // Peek leaves the bytes in the ring until the device has taken them, so a partial write
      // keeps the rest at the front, and OutBuffUsed still counts bytes being written.
      const std::size_t n = out.Peek(buf.data(), kChunk);
      // A flush during the unlocked write empties the ring, and new bytes may follow. If 100 bytes
      // were being written and 50 new ones were queued after a flush, dropping the written count
      // would discard those 50; comparing the generation prevents that.
      const std::uint64_t gen = out_flush_gen;
      out_in_flight = n;
      lock.unlock();
      const int written = device->Write(buf.data(), n);
      lock.lock();
      out_in_flight = 0;
      if (written < 0) {
        // The line is gone: what is queued can never be sent.
        out.clear();
      } else if (gen == out_flush_gen) {
        out.Drop(static_cast<std::size_t>(written));
      }
      delivery_cv.notify_one();  // output status triggers
      if (out.size() == 0) drain_cv.notify_all();
    }
  }

  bool ModemTriggerArmed() const {
    for (const auto& [handle, t] : triggers) {
      if (!t.timer && t.active && t.status_kind == stModemStatus) return true;
    }
    return false;
  }

  // Starts the line watcher with the first armed modem-status trigger,
  // unless the device has shown it cannot wait for line changes. mu held.
  void StartWatcherIfUseful() {
    if (watcher_started || modem_wait_unsupported || stop) return;
    watcher_started = true;
    watcher = std::thread([this] { WatchLoop(); });
  }

  // While a modem-status trigger is armed, waits for line changes and has
  // the delivery thread look at the triggers after each.
  void WatchLoop() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu);
        watcher_cv.wait(lock, [&] { return stop || ModemTriggerArmed(); });
        if (stop) return;
      }
      const ModemWait r = device->WaitModemChange();
      std::lock_guard<std::mutex> lock(mu);
      if (stop || r == ModemWait::kInterrupted) return;
      if (r == ModemWait::kUnsupported) modem_wait_unsupported = true;
      delivery_cv.notify_one();
      if (r == ModemWait::kUnsupported) return;
    }
  }

  // Adds firings of due timers and met status triggers, and the avail
  // firing, to `pending`. Returns the earliest due time of an armed timer
  // (INT64_MAX when none). mu held.
  std::int64_t CollectFirings() {
    const std::int64_t now = ClockMicros();
    std::vector<std::pair<std::pair<std::int64_t, std::uint64_t>, int>> due;
    std::int64_t next = INT64_MAX;
    bool status_armed = false;
    for (auto& [handle, t] : triggers) {
      if (!t.active) continue;
      if (t.timer) {
        if (t.due <= now) {
          due.push_back({{t.due, t.order}, handle});
          t.active = false;
        } else {
          next = std::min(next, t.due);
        }
        continue;
      }
      if (StatusMet(t)) {
        t.active = false;
        pending.push_back({kTriggerStatus, handle});
      } else if (t.status_kind == stModemStatus) {
        status_armed = true;
      }
    }
    std::sort(due.begin(), due.end());
    for (auto& d : due) pending.push_back({kTriggerTimer, d.second});
    if (!avail_pending && arrivals > arrivals_seen && in.size() > 0 &&
        in.size() >= std::max<std::size_t>(length_trigger, 1)) {
      avail_pending = true;
      pending.push_back({kTriggerAvail, 0});
    }
    if (reader_failed && !lost_reported) {
      lost_reported = true;
      pending.push_back({kTriggerDeviceLost, 0});
    }
    // While such a trigger is armed: where the watcher waits for line
    // changes, look only now and then for a change that fell between two of
    // its waits; elsewhere lines give no wake-up, so look again shortly.
    if (status_armed) {
      const bool woken = watcher_started && !modem_wait_unsupported;
      next = std::min(next, now + (woken ? kModemLookWokenMicros : kModemLookMicros));
    }
    return next;
  }

  // Output conditions compare the ring's present state and can be met as soon as they are armed.
  // The modem condition compares with the status taken at arming, `value` being the mask: status
  // 0x10 then and 0x30 now meets mask 0x20 but not mask 0x10.
  bool StatusMet(Trigger& t) {
    switch (t.status_kind) {
      case stOutBuffFree: return out.free() >= t.value;
      case stOutBuffUsed: return out.size() <= t.value;
      case stOutSent: return out.size() == 0 && out_in_flight == 0;
      case stModemStatus: {
        const std::uint32_t status = device->ModemStatus();
        return ((status ^ t.last_status) & t.value) != 0;
      }
    }
    return false;
  }

  // While this is true, firings still collect in `pending` and are delivered later, which is also
  // why events that occur before the first handler registers are not lost.
  bool DeliveryHeld() const {
    return busy || exclusive_depth > 0 || handlers.empty();
  }

  void DeliveryLoop() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      if (stop) {
        // The destructor waits on this flag and is not counted in serving_waiters, so the wake-up
        // here is unconditional.
        delivery_exited = true;
        WakeServingWaiters();
        return;
      }
      // Called even while delivery is held, so that timers are queued when they expire and the
      // wait below gets a current due time.
      const std::int64_t next_due = CollectFirings();
      if (!DeliveryHeld() && !pending.empty()) {
        const Firing f = pending.front();
        pending.pop_front();
        std::uint32_t wparam = static_cast<std::uint32_t>(f.handle);
        if (f.msg == kTriggerAvail) {
          avail_pending = false;
          // Taken before the handlers run, so bytes arriving during their calls count as new and
          // can cause another firing.
          arrivals_seen = arrivals;
          wparam = static_cast<std::uint32_t>(in.size());
          // Read meanwhile by someone else (e.g. while delivery was held):
          // nothing to report.
          if (wparam < std::max<std::size_t>(length_trigger, 1)) continue;
        }
        in_delivery = true;
        delivering_handle = f.handle;
        // Handlers may register and deregister during the calls, which would invalidate iteration
        // over the live list; the copy is checked against it before each call.
        const std::vector<TTriggerHandlerProc> procs = handlers;
        const std::uint32_t lparam = static_cast<std::uint32_t>(self->handle_) << 16;
        lock.unlock();
        for (TTriggerHandlerProc proc : procs) {
          // A handler that is deregistered by an earlier one in this round
          // is not called any more.
          {
            std::lock_guard<std::mutex> check(mu);
            if (std::find(handlers.begin(), handlers.end(), proc) == handlers.end()) continue;
            if (f.handle != 0 && !triggers.count(f.handle)) break;  // removed meanwhile
          }
          // An exception leaving a thread function would end the process, so it is logged and the
          // next handler still gets its call.
          try {
            proc(f.msg, wparam, lparam);
          } catch (...) {
            std::fprintf(stderr, "serial dispatcher %d: trigger handler threw\n", self->handle_);
          }
        }
        lock.lock();
        in_delivery = false;
        delivering_handle = -1;
        WakeWaiters();
        continue;
      }
      if (next_due == INT64_MAX) {
        // No timer is armed and no modem trigger needs polling, so sleep until new input, a
        // finished write or a changed setting notifies delivery_cv.
        delivery_cv.wait(lock);
      } else {
        delivery_cv.wait_until(lock, RealTimeAt(next_due));
      }
    }
  }

  // Wakes threads waiting (serving messages) for the delivery to end. mu held.
  void WakeWaiters() {
    if (serving_waiters.load() > 0) WakeServingWaiters();
  }

  // Waits until no delivery is in progress and no other thread runs
  // exclusively. Serves sent messages meanwhile on a loop thread.
  void WaitDeliveryIdle(std::unique_lock<std::mutex>& lock) {
    // Must not be called on the delivery thread, which would wait for its own delivery to end;
    // callers test OnDeliveryThread first. On return the lock is held and the idle condition is
    // true, so the caller can change state before another delivery starts.
    const auto me = std::this_thread::get_id();
    auto idle = [&] {
      return !in_delivery && (exclusive_depth == 0 || exclusive_owner == me);
    };
    while (!idle()) {
      // Counted before the lock is released, so that a delivery ending right afterwards sees the
      // waiter and wakes it. The one-second limit merely leads to another check of the condition.
      ++serving_waiters;
      lock.unlock();
      WaitServingSent(
          [&] {
            std::lock_guard<std::mutex> check(mu);
            return idle();
          },
          std::chrono::milliseconds(1000), delivery_id.load());
      lock.lock();
      --serving_waiters;
    }
  }

  int AllocTrigger(bool timer, TStatusKind kind) {
    std::lock_guard<std::mutex> lock(mu);
    if (static_cast<int>(triggers.size()) >= kMaxTriggers || next_trigger == INT32_MAX) {
      return kErrNoMoreTriggers;
    }
    // Trigger handles are not reused within a dispatcher, so the handle of a removed trigger gives
    // kErrBadArgument instead of reaching a newer one.
    const int handle = next_trigger++;
    Trigger t;
    t.timer = timer;
    t.status_kind = kind;
    triggers[handle] = t;
    return handle;
  }

  // Cancels queued firings of a trigger that is re-armed, disarmed or removed, so that an old
  // expiry is not reported after the change.
  void DropPending(int handle) {
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const Firing& f) { return f.handle == handle; }),
                  pending.end());
  }
};

std::unique_ptr<Dispatcher> Dispatcher::Open(std::shared_ptr<SerialDevice> device,
                                             const DispatcherOptions& options, int* error) {
  auto fail = [&](int code) {
    if (error) *error = code;
    return std::unique_ptr<Dispatcher>();
  };
  if (!device || options.in_size < 16 || options.out_size < 16) return fail(kErrBadArgument);
  std::unique_ptr<Dispatcher> d(new Dispatcher());
  d->in_size_ = options.in_size;
  d->out_size_ = options.out_size;
  d->impl_ = std::make_unique<Impl>(d.get(), std::move(device), options);
  Impl& m = *d->impl_;
  m.hw_flow = options.hw_flow;
  // A mark of 0 selects the default share of the input size: 4096 bytes give 3686 for full and 409
  // for resume.
  m.hw_full = options.buffer_full ? options.buffer_full : options.in_size * 9 / 10;
  m.hw_resume = options.buffer_resume ? options.buffer_resume : options.in_size / 10;
  if (m.hw_resume >= m.hw_full || m.hw_full > options.in_size) return fail(kErrBadArgument);
  const int line_error = m.device->SetLine(options.line);
  if (line_error < 0) return fail(line_error);
  m.device->SetModemLines(options.dtr, options.rts);
  {
    DispatcherTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mu);
    // The search below ends only if some handle is free, which this check ensures. Counting on
    // from the last handle, with 32767 followed by 1, delays reuse, so a stale handle tends to
    // find nothing rather than another port.
    if (static_cast<int>(table.by_handle.size()) >= kMaxHandle) return fail(kErrBadArgument);
    int h = table.last_handle;
    do {
      h = h >= kMaxHandle ? 1 : h + 1;
    } while (table.by_handle.count(h));
    table.last_handle = h;
    d->handle_ = h;
    table.by_handle[h] = d.get();
  }
  // Threads start last, once line, marks and handle are set; the early failure returns above
  // therefore leave nothing to join.
  m.reader = std::thread([&m] { m.ReaderLoop(); });
  m.writer = std::thread([&m] { m.WriterLoop(); });
  m.delivery = std::thread([&m] { m.DeliveryLoop(); });
  m.delivery_id.store(m.delivery.get_id());
  if (error) *error = 0;
  return d;
}

Dispatcher::~Dispatcher() {
  if (!impl_) return;
  Impl& m = *impl_;
  if (OnDeliveryThread()) {
    std::fprintf(stderr, "serial dispatcher %d destroyed on its own delivery thread\n", handle_);
    std::terminate();
  }
  if (handle_ != 0) {
    DispatcherTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mu);
    table.by_handle.erase(handle_);
  }
  {
    std::lock_guard<std::mutex> lock(m.mu);
    m.stop = true;
  }
  m.device->Interrupt();
  m.reader_cv.notify_all();
  m.writer_cv.notify_all();
  m.delivery_cv.notify_all();
  m.drain_cv.notify_all();
  m.watcher_cv.notify_all();
  // A handler may be waiting for this thread's answer to a sent message:
  // serve it while the delivery thread finishes.
  if (m.delivery.joinable()) {
    WaitServingSent(
        [&m] {
          std::lock_guard<std::mutex> lock(m.mu);
          return m.delivery_exited;
        },
        std::chrono::hours(1), m.delivery_id.load());
  }
  for (std::thread* t : {&m.reader, &m.writer, &m.delivery, &m.watcher}) {
    if (t->joinable()) t->join();
  }
}

// ---- input ----

bool Dispatcher::CharReady() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->in.size() > 0;
}

std::size_t Dispatcher::InBuffUsed() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->in.size();
}

// Does not wait: an empty ring gives kErrBufferEmpty and leaves `c` unchanged.
int Dispatcher::GetChar(char& c) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::uint8_t b;
  if (impl_->in.Peek(&b, 1) == 0) return kErrBufferEmpty;
  impl_->in.Drop(1);
  c = static_cast<char>(b);
  impl_->CheckFlowAfterRead();
  return 0;
}

std::size_t Dispatcher::GetBlock(void* buf, std::size_t size) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const std::size_t n = impl_->in.Peek(static_cast<std::uint8_t*>(buf), size);
  impl_->in.Drop(n);
  if (n) impl_->CheckFlowAfterRead();
  return n;
}

// Index 0 is the byte GetChar would return next. Nothing is taken out, so the reader and flow
// control need no notice.
int Dispatcher::PeekChar(char& c, std::size_t index) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::uint8_t b;
  if (impl_->in.Peek(&b, 1, index) == 0) return kErrBufferEmpty;
  c = static_cast<char>(b);
  return 0;
}

int Dispatcher::FlushInBuffer() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->device->FlushDevice(true, false);
  impl_->in.clear();
  // Emptying the ring counts as reading it: a peer stopped by RTS, DTR or XOFF is released, and a
  // reader waiting for room wakes.
  impl_->CheckFlowAfterRead();
  return 0;
}

// ---- output ----

int Dispatcher::PutChar(char c) { return PutBlock(&c, 1); }

int Dispatcher::PutString(std::string_view s) { return PutBlock(s.data(), s.size()); }

int Dispatcher::PutBlock(const void* buf, std::size_t size) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  if (m.reader_failed) return kErrDeviceLost;
  if (size > m.out.capacity()) return kErrOutputBufferTooSmall;
  if (size > m.out.free()) return kErrBufferIsFull;
  if (size == 0) return 0;
  m.out.Append(static_cast<const std::uint8_t*>(buf), size);
  m.writer_cv.notify_one();
  return 0;
}

std::size_t Dispatcher::OutBuffUsed() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->out.size();
}

std::size_t Dispatcher::OutBuffFree() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->out.free();
}

int Dispatcher::FlushOutBuffer() {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  m.out.clear();
  ++m.out_flush_gen;
  m.device->FlushDevice(false, true);
  // An emptied ring may satisfy an output status trigger, so delivery has to look again.
  m.delivery_cv.notify_one();
  m.drain_cv.notify_all();
  return 0;
}

bool Dispatcher::DrainOutput(std::int32_t timeout_ms) {
  Impl& m = *impl_;
  const std::int64_t end = ClockMicros() + std::int64_t{timeout_ms} * 1000;
  std::unique_lock<std::mutex> lock(m.mu);
  for (;;) {
    // Waits for the ring and for the write in progress. When the dispatcher stops, the wait ends
    // early and the result tells whether the ring was empty.
    if ((m.out.size() == 0 && m.out_in_flight == 0) || m.stop) return m.out.size() == 0;
    if (ClockMicros() >= end) return false;
    m.drain_cv.wait_until(lock, RealTimeAt(end));
  }
}

// ---- line control ----

int Dispatcher::SetModem(bool dtr, bool rts) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  m.dtr = dtr;
  m.rts = rts;
  // The wishes are stored either way, but a line that flow control is holding down stays down
  // until the input ring has drained to the resume mark.
  m.ApplyModemLines();
  return 0;
}

int Dispatcher::GetLine(std::int32_t& baud, TParity& parity, std::uint8_t& data_bits,
                        std::uint8_t& stop_bits) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  baud = impl_->line.baud;
  parity = impl_->line.parity;
  data_bits = impl_->line.data_bits;
  stop_bits = impl_->line.stop_bits;
  return 0;
}

// Zero means no change and succeeds. The new settings are built in a copy and kept only if the
// device accepts them, so GetLine goes on reporting the settings in force.
int Dispatcher::ChangeBaud(std::int32_t baud) {
  if (baud == 0) return 0;
  if (baud < 0) return kErrBadArgument;
  std::lock_guard<std::mutex> lock(impl_->mu);
  LineSettings line = impl_->line;
  line.baud = baud;
  const int r = impl_->device->SetLine(line);
  if (r == 0) impl_->line = line;
  return r;
}

int Dispatcher::SetLine(const LineSettings& line) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const int r = impl_->device->SetLine(line);
  if (r == 0) impl_->line = line;
  return r;
}

std::uint32_t Dispatcher::GetModemStatus() { return impl_->device->ModemStatus(); }

int Dispatcher::HWFlowEnable(std::size_t buffer_full, std::size_t buffer_resume,
                             std::uint8_t options) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  const std::size_t full = buffer_full ? buffer_full : in_size_ * 9 / 10;
  const std::size_t resume = buffer_resume ? buffer_resume : in_size_ / 10;
  if (resume >= full || full > in_size_) return kErrBadArgument;
  m.hw_flow = options;
  m.hw_full = full;
  m.hw_resume = resume;
  // Forget the old hold and judge the ring by the new marks. ApplyModemLines then runs in any
  // case, because a line dropped under the former marks or options may have to come back up.
  m.hw_held = false;
  m.CheckFlowAfterInput();
  m.ApplyModemLines();
  // The writer may be waiting on a CTS or DSR requirement that the new options no longer contain.
  m.writer_cv.notify_one();
  return 0;
}

int Dispatcher::HWFlowDisable() {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  m.hw_flow = 0;
  m.hw_held = false;
  m.ApplyModemLines();
  m.writer_cv.notify_one();
  return 0;
}

int Dispatcher::SWFlowEnable(std::size_t buffer_full, std::size_t buffer_resume) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  // Unlike HWFlowEnable, a full mark of 0 is refused instead of selecting a default. A resume mark
  // of 0 is valid and sends XON once the ring is empty.
  if (buffer_full == 0 || buffer_resume >= buffer_full || buffer_full > in_size_) {
    return kErrBadArgument;
  }
  m.sw_flow = true;
  m.sw_full = buffer_full;
  m.sw_resume = buffer_resume;
  m.CheckFlowAfterInput();
  return 0;
}

int Dispatcher::SWFlowDisable() {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  if (m.sw_flow && m.xoff_sent) {
    // A peer stopped by our XOFF would stay silent once flow control is off, so it is released
    // first.
    m.xchars.push_back(kXon);
    m.writer_cv.notify_one();
  }
  m.sw_flow = false;
  m.xoff_sent = false;
  return 0;
}

// ---- triggers ----

int Dispatcher::SetLengthTrigger(std::size_t length) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->length_trigger = length;
  // Bytes already waiting may satisfy a shorter length, so delivery checks again at once.
  impl_->delivery_cv.notify_one();
  return 0;
}

// The status kind is a filler; timer triggers never read it.
int Dispatcher::AddTimerTrigger() { return impl_->AllocTrigger(true, stModemStatus); }

int Dispatcher::AddStatusTrigger(TStatusKind kind) {
  if (kind > stOutSent) return kErrBadArgument;
  return impl_->AllocTrigger(false, kind);
}

int Dispatcher::SetTimerTrigger(int handle, std::int32_t ticks, bool activate) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.triggers.find(handle);
  if (it == m.triggers.end() || !it->second.timer) return kErrBadArgument;
  m.DropPending(handle);
  it->second.active = activate;
  if (activate) {
    // Zero or negative ticks make it due at once. Whole ticks are rounded up to microseconds: 18
    // ticks give 988657.
    it->second.due = ClockMicros() + (ticks > 0 ? TicksToClockMicros(ticks) : 0);
    it->second.order = m.next_order++;
  }
  // Delivery may be asleep until a later due time and must work out its wait anew.
  m.delivery_cv.notify_one();
  return 0;
}

int Dispatcher::SetStatusTrigger(int handle, std::uint32_t value, bool activate) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.triggers.find(handle);
  if (it == m.triggers.end() || it->second.timer) return kErrBadArgument;
  m.DropPending(handle);
  it->second.active = activate;
  it->second.value = value;
  if (it->second.status_kind == stModemStatus) {
    it->second.last_status = m.device->ModemStatus();
    if (activate) {
      m.StartWatcherIfUseful();
      m.watcher_cv.notify_one();
    }
  }
  m.delivery_cv.notify_one();
  return 0;
}

int Dispatcher::RemoveTrigger(int handle) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  if (m.triggers.erase(handle) == 0) return kErrBadArgument;
  m.DropPending(handle);
  return 0;
}

int Dispatcher::RegisterProcTriggerHandler(TTriggerHandlerProc proc) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  // Null and repeated procedures are refused, so one firing calls a procedure at most once.
  if (!proc || std::find(m.handlers.begin(), m.handlers.end(), proc) != m.handlers.end()) {
    return kErrBadArgument;
  }
  m.handlers.push_back(proc);
  m.delivery_cv.notify_one();
  return 0;
}

int Dispatcher::DeregisterProcTriggerHandler(TTriggerHandlerProc proc) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = std::find(m.handlers.begin(), m.handlers.end(), proc);
  if (it == m.handlers.end()) return kErrBadArgument;
  // Does not wait for a call already running on the delivery thread; wrap it in CallExclusive when
  // the handler's data is to be freed afterwards.
  m.handlers.erase(it);
  return 0;
}

bool Dispatcher::SetEventBusy(bool busy) {
  Impl& m = *impl_;
  std::unique_lock<std::mutex> lock(m.mu);
  const bool former = m.busy;
  // Set before waiting, so that no further delivery starts once the current one ends. A handler on
  // the delivery thread skips the wait, as it would be waiting for itself. The former value lets
  // nested users restore what they found.
  m.busy = busy;
  if (busy) {
    if (!OnDeliveryThread()) m.WaitDeliveryIdle(lock);
  } else {
    m.delivery_cv.notify_one();
  }
  return former;
}

bool Dispatcher::EventBusy() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->busy;
}

void Dispatcher::CallExclusive(const std::function<void()>& fn) {
  Impl& m = *impl_;
  // A running delivery already shuts out exclusive callers on other threads, so a handler can run
  // `fn` directly.
  if (OnDeliveryThread()) {
    fn();
    return;
  }
  {
    std::unique_lock<std::mutex> lock(m.mu);
    m.WaitDeliveryIdle(lock);
    m.exclusive_owner = std::this_thread::get_id();
    ++m.exclusive_depth;
  }
  // Released by a destructor so that an exception from `fn` does not leave delivery blocked. The
  // outermost level wakes both the delivery thread and other threads waiting for their turn.
  struct Release {
    Impl& m;
    ~Release() {
      std::lock_guard<std::mutex> lock(m.mu);
      if (--m.exclusive_depth == 0) {
        m.exclusive_owner = std::thread::id();
        m.delivery_cv.notify_one();
        m.WakeWaiters();
      }
    }
  } release{m};
  // Runs without `mu`, so `fn` may use the dispatcher's own methods, including a nested
  // CallExclusive.
  fn();
}

bool Dispatcher::OnDeliveryThread() const {
  return impl_ && std::this_thread::get_id() == impl_->delivery_id.load();
}

// ---- user data ----

int Dispatcher::SetDataPointer(void* data, int slot) {
  // Slots count from 1, and the array has one extra element so that a slot number is its index.
  // The pointers are stored as given and never freed here.
  if (slot < 1 || slot > kDataPointerSlots) return kErrBadArgument;
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->data[static_cast<std::size_t>(slot)] = data;
  return 0;
}

void* Dispatcher::GetDataPointer(int slot) {
  if (slot < 1 || slot > kDataPointerSlots) return nullptr;
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->data[static_cast<std::size_t>(slot)];
}

// ---- dispatch log ----

void Dispatcher::SetDispatchLogging(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Switching off keeps the entries recorded so far; DispatchEntries still returns them.
  impl_->logging = on;
}

bool Dispatcher::DispatchLogging() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->logging;
}

void Dispatcher::AddDispatchEntry(int kind, int code, std::uint32_t data) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (!impl_->logging) return;
  impl_->log.push_back({ClockMicros(), kind, code, data});
  // Keeps the latest 4096 entries by discarding the oldest.
  if (impl_->log.size() > kDispatchLogSize) impl_->log.pop_front();
}

std::vector<Dispatcher::DispatchEntry> Dispatcher::DispatchEntries() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

// An unknown or closed handle gives null. The lock covers just the lookup, so keeping the
// dispatcher alive while the pointer is in use is up to its owner.
Dispatcher* DispatcherList(int handle) {
  DispatcherTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  auto it = table.by_handle.find(handle);
  return it == table.by_handle.end() ? nullptr : it->second;
}

}  // namespace platform

/*
 * Gives each thread a queue of sent messages, posted messages and timers, and runs them on the
 * thread that owns them. Endpoint ids lead through a process-wide registry to a queue and a
 * handler; a send waits for the handler's answer, while a post only queues. A thread works its
 * queue off in the pumping calls or, on the Qt application's thread, through wake events and a
 * QTimer that feed the same two routines, one for sent messages and one for posts and timers.
 * Waiting threads go on serving sent messages, so two threads that send to each other both get
 * answers. Handlers run with no queue or registry lock held.
 */
#include "platform/core/message_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/core/clock.h"

namespace platform {

namespace {

struct ThreadQueue;

// A message sent from another thread, waiting in the target's queue.
struct SentMessage {
  // ServeSent moves a message from kQueued to kRunning and FinishSent to kDone; the sender alone
  // may set kWithdrawn, and only while it is still kQueued. A withdrawn message stays in the deque
  // until ServeSent pops and skips it. Once the message is queued, `mu` guards the state, the
  // answer and `sender`.
  enum State { kQueued, kRunning, kDone, kWithdrawn };
  EndpointId endpoint;
  std::uint32_t msg;
  std::uintptr_t wparam;
  std::intptr_t lparam;
  std::mutex mu;
  State state = kQueued;
  bool answered = false;
  std::intptr_t result = 0;
  std::weak_ptr<ThreadQueue> sender;  // woken when done
};

// `queued_at` and `seq` place a post among the timers: RunOneItem compares them with a timer's due
// time and `seq`, both drawn from the same clock and counter.
struct PostedMessage {
  EndpointId endpoint;
  std::uint32_t msg;
  std::uintptr_t wparam;
  std::intptr_t lparam;
  std::int64_t queued_at;
  std::uint64_t seq;
};

struct LoopTimer {
  std::int64_t due;
  std::int64_t interval_us;
  bool periodic;
  std::uint64_t seq;  // order among timers due at the same time
  // Shared so that RunOneItem can hold the callback while it runs, even if the callback stops its
  // own timer and the map entry goes away.
  std::shared_ptr<std::function<void()>> callback;
};

class Pump;

// The message queue of one thread. Created on first use by that thread.
struct ThreadQueue {
  // Set by the creating thread; ArmQtTimer compares against it, because a QTimer may be started
  // and stopped only on its own thread.
  std::thread::id thread = std::this_thread::get_id();
  std::mutex mu;
  std::condition_variable cv;  // sent/posted arrivals, sent answers, serving wakes
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::deque<PostedMessage> posted;
  std::map<TimerId, LoopTimer> timers;
  std::uint64_t next_seq = 1;
  // Qt wake-up (only on the Qt application's thread).
  Pump* pump = nullptr;
  // True while a wake event of that kind is pending in Qt, so a burst of arrivals costs one event.
  // Guarded by `mu`, like the deques and timers.
  bool sent_wake_queued = false;
  bool posted_wake_queued = false;
  int suppress_posted = 0;       // inside PumpOneMessage's Qt pass
  // While in WaitServingSent: the thread the wait depends on (or none).
  std::atomic<std::thread::id> waits_for{};
  bool posted_wake_missed = false;
  ~ThreadQueue();
};

// The queue is held weakly: the thread's own reference keeps it alive, and after the thread ends
// the endpoint no longer leads to a queue, so posts and sends to it fail.
struct Endpoint {
  std::weak_ptr<ThreadQueue> queue;
  std::shared_ptr<MessageProc> proc;
  std::string class_name;
};

// `mu` guards all but the atomic `wake_gen`. It may be taken while a SentMessage's `mu` is held,
// as SendMessageTimeout does through IsEndpoint, so don't take a message's `mu` under it. Ids are
// incremented before use, so the first is 1.
struct Registry {
  std::mutex mu;
  std::map<EndpointId, Endpoint> endpoints;
  EndpointId last_endpoint = 0;
  TimerId last_timer = 0;
  std::map<TimerId, std::weak_ptr<ThreadQueue>> timer_queue;
  HandlerGuard guard;
  std::thread::id first_endpoint_thread;
  bool have_first_thread = false;
  // Threads inside a serving wait, woken by WakeServingWaiters.
  std::set<std::shared_ptr<ThreadQueue>> waiting;
  std::atomic<std::uint64_t> wake_gen{0};
};

Registry& Reg() {
  static Registry* registry = new Registry();  // lives until exit, used by late threads
  return *registry;
}

const QEvent::Type kSentWake = static_cast<QEvent::Type>(QEvent::User + 0x4d1);
const QEvent::Type kPostedWake = static_cast<QEvent::Type>(QEvent::User + 0x4d2);

bool ServeSent(ThreadQueue& q);
bool RunOneItem(ThreadQueue& q);
void ArmQtTimer(ThreadQueue& q);

// The QObject that carries wake-ups of one thread's queue through Qt's
// event loop, and a precise timer for the loop timers.
class Pump : public QObject {
 public:
  explicit Pump(ThreadQueue* q) : q_(q) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
  }
  // The application object owns the pump; when it goes first, the queue
  // forgets its pump and makes a new one under a later application object.
  ~Pump() override {
    // After Detach the queue is already being destroyed, so its mutex must not be touched here.
    if (!q_) return;
    std::lock_guard<std::mutex> lock(q_->mu);
    q_->pump = nullptr;
    q_->sent_wake_queued = q_->posted_wake_queued = false;
  }
  void Detach() { q_ = nullptr; }
  QTimer& timer() { return timer_; }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == kSentWake) {
      {
        std::lock_guard<std::mutex> lock(q_->mu);
        // Cleared before serving: a message that arrives during ServeSent then posts a new event
        // instead of relying on this one, which is already used up.
        q_->sent_wake_queued = false;
      }
      ServeSent(*q_);
      return true;
    }
    if (e->type() == kPostedWake) {
      {
        std::lock_guard<std::mutex> lock(q_->mu);
        q_->posted_wake_queued = false;
        // PumpOneMessage is inside its own Qt pass and must not run a further post from here. The
        // wake is remembered, and PumpOneMessage queues it again afterwards.
        if (q_->suppress_posted > 0) {
          q_->posted_wake_missed = true;
          return true;
        }
      }
      ServeSent(*q_);
      // One item per event, then RequeueIfReady posts another wake if more is ready, so Qt's other
      // events get a turn between posts.
      RunOneItem(*q_);
      RequeueIfReady();
      return true;
    }
    return QObject::event(e);
  }

 private:
  void OnTimer() {
    ServeSent(*q_);
    RunOneItem(*q_);
    RequeueIfReady();
  }
  void RequeueIfReady();

  ThreadQueue* q_;
  QTimer timer_;
};

bool OnQtThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Posts a Qt wake event for `q` (mu held).
void QueueQtWake(ThreadQueue& q, bool sent) {
  // Without a pump nothing is lost: the condition variable serves plain threads, and CurrentQueue
  // queues wakes for waiting messages when it creates a pump.
  if (!q.pump || !QCoreApplication::instance()) return;
  bool& queued = sent ? q.sent_wake_queued : q.posted_wake_queued;
  if (queued) return;
  queued = true;
  QCoreApplication::postEvent(q.pump, new QEvent(sent ? kSentWake : kPostedWake),
                              sent ? Qt::HighEventPriority : Qt::NormalEventPriority);
}

ThreadQueue::~ThreadQueue() {
  Pump* p = pump;
  pump = nullptr;
  if (p && QCoreApplication::instance()) {
    // Detach must come before delete, or the pump's destructor would lock this queue's mutex and
    // write to it. If the application object went first, it deleted the pump as its child and
    // `pump` is already null.
    p->Detach();
    delete p;
  }
}

thread_local std::shared_ptr<ThreadQueue> tls_queue;

// Must run on the thread whose queue is wanted. The pump is made here and not with the queue,
// since a thread may use its queue before the application object exists; messages that came in
// earlier had no Qt wake, so they get one now.
std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (!tls_queue) tls_queue = std::make_shared<ThreadQueue>();
  ThreadQueue& q = *tls_queue;
  if (!q.pump && OnQtThread()) {
    Pump* pump = new Pump(&q);
    pump->setParent(QCoreApplication::instance());
    std::lock_guard<std::mutex> lock(q.mu);
    q.pump = pump;
    if (!q.sent.empty()) QueueQtWake(q, true);
    if (!q.posted.empty()) QueueQtWake(q, false);
  }
  return tls_queue;
}

// The earliest due timer (mu held), or timers.end().
std::map<TimerId, LoopTimer>::iterator EarliestTimer(ThreadQueue& q) {
  auto best = q.timers.end();
  for (auto it = q.timers.begin(); it != q.timers.end(); ++it) {
    if (best == q.timers.end() || it->second.due < best->second.due ||
        (it->second.due == best->second.due && it->second.seq < best->second.seq)) {
      best = it;
    }
  }
  return best;
}

void ArmQtTimer(ThreadQueue& q) {
  // StopTimer may come here from another thread. The QTimer then keeps its old setting, and at
  // worst it wakes once with nothing due and RequeueIfReady arms it afresh.
  if (!q.pump || std::this_thread::get_id() != q.thread) return;
  std::int64_t due = INT64_MAX;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    auto it = EarliestTimer(q);
    if (it != q.timers.end()) due = it->second.due;
  }
  if (due == INT64_MAX) {
    q.pump->timer().stop();
    return;
  }
  const auto wait = RealTimeAt(due) - std::chrono::steady_clock::now();
  // Round up to whole ms so that Qt's timer does not wake before the due time.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  if (ms < 0) ms = 0;
  q.pump->timer().start(static_cast<int>(std::min<long long>(ms, INT32_MAX)));
}

void Pump::RequeueIfReady() {
  {
    std::lock_guard<std::mutex> lock(q_->mu);
    const auto it = EarliestTimer(*q_);
    const bool timer_due = it != q_->timers.end() && it->second.due <= ClockMicros();
    if (!q_->posted.empty() || timer_due) QueueQtWake(*q_, false);
  }
  ArmQtTimer(*q_);
}

// Runs `fn` through the program's guard; false when it threw.
bool CallGuarded(const std::function<void()>& fn) {
  HandlerGuard guard;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    guard = Reg().guard;
  }
  try {
    if (guard) {
      guard(fn);
    } else {
      fn();
    }
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "message handler threw: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "message handler threw\n");
  }
  return false;
}

// Returns a shared reference, so a handler that destroys its own endpoint still runs to its end on
// a live function object.
std::shared_ptr<MessageProc> FindProc(EndpointId endpoint) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto it = Reg().endpoints.find(endpoint);
  return it == Reg().endpoints.end() ? nullptr : it->second.proc;
}

void FinishSent(SentMessage& m, bool answered, std::intptr_t result) {
  std::shared_ptr<ThreadQueue> sender;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    m.state = SentMessage::kDone;
    m.answered = answered;
    m.result = result;
    // The sender is picked up under `m.mu` but notified after its release: a waiting sender locks
    // its queue first and then the message, so holding both here in the opposite order could
    // deadlock. A sender that gave up has reset the pointer and is not woken.
    sender = m.sender.lock();
  }
  if (sender) {
    std::lock_guard<std::mutex> lock(sender->mu);
    sender->cv.notify_all();
    QueueQtWake(*sender, true);
  }
}

// Serves every sent message waiting for this thread, in order. Returns
// whether one ran.
bool ServeSent(ThreadQueue& q) {
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> m;
    {
      std::lock_guard<std::mutex> lock(q.mu);
      if (q.sent.empty()) return any;
      m = q.sent.front();
      q.sent.pop_front();
    }
    {
      std::lock_guard<std::mutex> lock(m->mu);
      // The state is checked and set to kRunning under one lock, so a sender can't withdraw a
      // message whose handler is about to start.
      if (m->state == SentMessage::kWithdrawn) continue;
      m->state = SentMessage::kRunning;
    }
    any = true;
    std::shared_ptr<MessageProc> proc = FindProc(m->endpoint);
    if (!proc) {
      // The endpoint was destroyed after the message was queued. Finishing it as unanswered
      // releases the sender instead of leaving it to wait.
      FinishSent(*m, false, 0);
      continue;
    }
    std::intptr_t result = 0;
    const bool ok = CallGuarded([&] { result = (*proc)(m->msg, m->wparam, m->lparam); });
    FinishSent(*m, ok, ok ? result : 0);
  }
}

// Runs the earliest of the next posted message and the earliest due timer.
// Returns true when a posted message or timer ran.
bool RunOneItem(ThreadQueue& q) {
  for (;;) {
    std::unique_lock<std::mutex> lock(q.mu);
    const std::int64_t now = ClockMicros();
    auto timer = EarliestTimer(q);
    const bool timer_due = timer != q.timers.end() && timer->second.due <= now;
    const bool have_post = !q.posted.empty();
    if (!timer_due && !have_post) return false;
    // Order follows the time an item became ready: a timer due at 1000 runs before a post queued
    // at 1200, but after one queued at 900. At equal times the lower `seq` wins.
    const bool take_timer =
        timer_due && (!have_post || timer->second.due < q.posted.front().queued_at ||
                      (timer->second.due == q.posted.front().queued_at &&
                       timer->second.seq < q.posted.front().seq));
    if (take_timer) {
      std::shared_ptr<std::function<void()>> callback = timer->second.callback;
      TimerId finished = 0;
      if (timer->second.periodic) {
        LoopTimer& t = timer->second;
        const std::int64_t step = std::max<std::int64_t>(t.interval_us, 1);
        t.due += step;
        // Keeps the timer on its original grid. With a step of 10000, an old due time of 50000 and
        // `now` at 87000, the line above gives 60000 and this adds (27000 / 10000 + 1) * 10000 =
        // 30000, so the next run is at 90000 and the missed ones are not made up.
        if (t.due <= now) t.due += ((now - t.due) / step + 1) * step;  // skip missed periods
        t.seq = q.next_seq++;
      } else {
        finished = timer->first;
        q.timers.erase(timer);
      }
      lock.unlock();
      if (finished != 0) {
        // The registry lock is taken only after the queue lock is released, which keeps the two
        // from being nested.
        std::lock_guard<std::mutex> reg_lock(Reg().mu);
        Reg().timer_queue.erase(finished);
      }
      // Armed before the callback, so the next timer is already set if the callback runs a nested
      // Qt event loop.
      ArmQtTimer(q);
      CallGuarded(*callback);
      return true;
    }
    PostedMessage p = q.posted.front();
    q.posted.pop_front();
    lock.unlock();
    std::shared_ptr<MessageProc> proc = FindProc(p.endpoint);
    if (!proc) continue;  // its endpoint is gone: dropped
    CallGuarded([&] { (*proc)(p.msg, p.wparam, p.lparam); });
    return true;
  }
}

// Queue of the endpoint's thread, or null.
std::shared_ptr<ThreadQueue> QueueOf(EndpointId endpoint) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto it = Reg().endpoints.find(endpoint);
  return it == Reg().endpoints.end() ? nullptr : it->second.queue.lock();
}

// Marks the calling thread as waiting (for WakeServingWaiters) while alive.
class WaitingMark {
 public:
  explicit WaitingMark(std::shared_ptr<ThreadQueue> q) : q_(std::move(q)) {
    std::lock_guard<std::mutex> lock(Reg().mu);
    // False when an outer wait on this thread has already entered the queue; the inner mark then
    // leaves the entry for the outer one to remove.
    fresh_ = Reg().waiting.insert(q_).second;
  }
  ~WaitingMark() {
    if (!fresh_) return;
    std::lock_guard<std::mutex> lock(Reg().mu);
    Reg().waiting.erase(q_);
  }

 private:
  std::shared_ptr<ThreadQueue> q_;
  bool fresh_ = false;
};

constexpr std::chrono::milliseconds kRecheck(10);

}  // namespace

void SetHandlerGuard(HandlerGuard guard) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  Reg().guard = std::move(guard);
}

bool IsGuiThread() {
  // Without an application object, the thread that created the first endpoint counts as the GUI
  // thread.
  if (QCoreApplication::instance()) return OnQtThread();
  std::lock_guard<std::mutex> lock(Reg().mu);
  return Reg().have_first_thread && Reg().first_endpoint_thread == std::this_thread::get_id();
}

// Binds the endpoint to the calling thread: its messages run there, and only when that thread
// pumps or waits.
EndpointId CreateEndpoint(const std::string& class_name, MessageProc proc) {
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  std::lock_guard<std::mutex> lock(Reg().mu);
  Registry& r = Reg();
  if (!r.have_first_thread) {
    r.have_first_thread = true;
    r.first_endpoint_thread = std::this_thread::get_id();
  }
  const EndpointId id = ++r.last_endpoint;
  r.endpoints[id] = Endpoint{q, std::make_shared<MessageProc>(std::move(proc)), class_name};
  return id;
}

void DestroyEndpoint(EndpointId endpoint) {
  // Declared before the lock so that it is destroyed after it. Freeing the handler may run
  // destructors of captured objects, and one that called back into the registry would block on the
  // non-recursive mutex.
  std::shared_ptr<MessageProc> keep;  // released outside the lock
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto it = Reg().endpoints.find(endpoint);
  if (it == Reg().endpoints.end()) return;
  keep = it->second.proc;
  Reg().endpoints.erase(it);
}

bool IsEndpoint(EndpointId endpoint) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  return Reg().endpoints.count(endpoint) != 0;
}

// True means queued, not handled: if the endpoint is destroyed before its turn, RunOneItem drops
// the message.
bool PostMessage(EndpointId endpoint, std::uint32_t msg, std::uintptr_t wparam,
                 std::intptr_t lparam) {
  std::shared_ptr<ThreadQueue> q = QueueOf(endpoint);
  if (!q) return false;
  std::lock_guard<std::mutex> lock(q->mu);
  q->posted.push_back({endpoint, msg, wparam, lparam, ClockMicros(), q->next_seq++});
  q->cv.notify_all();
  QueueQtWake(*q, false);
  return true;
}

SendResult SendMessageTimeout(EndpointId endpoint, std::uint32_t msg, std::uintptr_t wparam,
                              std::intptr_t lparam, SendKind kind,
                              std::chrono::milliseconds timeout) {
  std::shared_ptr<ThreadQueue> target = QueueOf(endpoint);
  if (!target) return {};
  std::shared_ptr<ThreadQueue> self = CurrentQueue();
  // A send to the own thread is a direct call, ahead of anything queued, and the timeout plays no
  // part. Queueing it would make the thread wait for itself.
  if (target == self) {
    std::shared_ptr<MessageProc> proc = FindProc(endpoint);
    if (!proc) return {};
    std::intptr_t result = 0;
    const bool ok = CallGuarded([&] { result = (*proc)(msg, wparam, lparam); });
    return ok ? SendResult{true, result} : SendResult{};
  }
  auto m = std::make_shared<SentMessage>();
  m->endpoint = endpoint;
  m->msg = msg;
  m->wparam = wparam;
  m->lparam = lparam;
  m->sender = self;
  {
    std::lock_guard<std::mutex> lock(target->mu);
    target->sent.push_back(m);
    target->cv.notify_all();
    QueueQtWake(*target, true);
  }
  const std::int64_t deadline =
      timeout.count() < 0 ? INT64_MAX
                          : ClockMicros() + std::int64_t{timeout.count()} * 1000;
  bool past_deadline = false;
  for (;;) {
    // Serving our own sent messages on each round lets the target's handler send back to this
    // thread and still finish.
    ServeSent(*self);
    {
      std::lock_guard<std::mutex> lock(m->mu);
      if (m->state == SentMessage::kDone) return {m->answered, m->answered ? m->result : 0};
      if (!past_deadline && ClockMicros() >= deadline) {
        past_deadline = true;
        if (m->state == SentMessage::kQueued) {
          // A notification stays queued and runs later; a query is withdrawn.
          if (kind == SendKind::kQuery) m->state = SentMessage::kWithdrawn;
          m->sender.reset();
          return {};
        }
        // A running notification is left to finish unobserved; clearing `sender` spares this
        // thread a useless wake.
        if (kind == SendKind::kNotification) {
          m->sender.reset();
          return {};
        }
        // A query whose handler has started: wait for its answer.
      }
      if (m->state == SentMessage::kQueued && !IsEndpoint(endpoint)) {
        // Destroyed (or its thread gone) before the message ran.
        m->state = SentMessage::kWithdrawn;
        m->sender.reset();
        return {};
      }
      // `waits_for` is set by WaitServingSent on the target's thread. Example: we query B, and B's
      // handler waits for this thread to finish something; once the deadline has passed we return
      // unanswered so that B's wait can end.
      if (past_deadline && target->waits_for.load() == std::this_thread::get_id()) {
        // Its thread waits for us below the running handler: waiting on
        // would deadlock.
        m->sender.reset();
        return {};
      }
    }
    std::unique_lock<std::mutex> lock(self->mu);
    auto done = [&] {
      std::lock_guard<std::mutex> check(m->mu);
      return m->state == SentMessage::kDone;
    };
    // Checked under `self->mu`, which FinishSent and other senders take before notifying, so an
    // answer or message arriving between this check and the wait still wakes us.
    if (!self->sent.empty() || done()) continue;
    if (past_deadline || deadline == INT64_MAX) {
      // The cap is needed because neither DestroyEndpoint nor a change of `waits_for` notifies
      // this thread; the loop has to look at them again itself.
      self->cv.wait_for(lock, std::chrono::milliseconds(100));
    } else {
      self->cv.wait_until(lock, RealTimeAt(deadline));
    }
  }
}

std::intptr_t SendMessage(EndpointId endpoint, std::uint32_t msg, std::uintptr_t wparam,
                          std::intptr_t lparam) {
  return SendMessageTimeout(endpoint, msg, wparam, lparam, SendKind::kQuery,
                            std::chrono::milliseconds(-1))
      .result;
}

// Serves sent messages, then runs at most one post or timer itself. False means that neither was
// ready at that point, even if the Qt pass then handled events.
bool PumpOneMessage() {
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  ServeSent(*q);
  if (RunOneItem(*q)) return true;
  if (q->pump) {
    {
      std::lock_guard<std::mutex> lock(q->mu);
      ++q->suppress_posted;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::lock_guard<std::mutex> lock(q->mu);
    if (--q->suppress_posted == 0 && q->posted_wake_missed) {
      q->posted_wake_missed = false;
      QueueQtWake(*q, false);
    }
  }
  return false;
}

void ProcessMessages() {
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  std::size_t budget;
  {
    std::lock_guard<std::mutex> lock(q->mu);
    // Bounds the loop when handlers keep posting to their own thread: with 3 posts and 2 timers at
    // the start, at most 1005 items run.
    budget = q->posted.size() + q->timers.size() + 1000;
  }
  if (q->pump) QCoreApplication::processEvents(QEventLoop::AllEvents);
  ServeSent(*q);
  while (budget-- > 0 && RunOneItem(*q)) ServeSent(*q);
}

bool RunMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds recheck) {
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  WaitingMark mark(q);
  const std::int64_t deadline = ClockMicros() + std::int64_t{timeout.count()} * 1000;
  const auto recheck_ms = std::clamp<std::int64_t>(recheck.count(), 1, INT32_MAX);
  for (;;) {
    if (done()) return true;
    // `done` is asked once more at the deadline, so a condition that came true just then still
    // counts. A zero or negative timeout therefore returns without running any message.
    if (ClockMicros() >= deadline) return done();
    if (q->pump) {
      // Qt's loop serves our wake events; a timer bounds each wait.
      QTimer bound;
      bound.setSingleShot(true);
      bound.start(static_cast<int>(recheck_ms));
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      continue;
    }
    const bool served = ServeSent(*q);
    if (RunOneItem(*q) || served) continue;
    std::unique_lock<std::mutex> lock(q->mu);
    // Messages that arrived after the serving above have already notified, so waiting now would
    // miss them until the next timeout.
    if (!q->sent.empty() || !q->posted.empty()) continue;
    std::int64_t until = std::min(deadline, ClockMicros() + recheck_ms * 1000);
    auto timer = EarliestTimer(*q);
    if (timer != q->timers.end()) until = std::min(until, timer->second.due);
    q->cv.wait_until(lock, RealTimeAt(until));
  }
}

TimerId StartTimer(std::chrono::milliseconds interval, bool periodic,
                   std::function<void()> callback) {
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  // Negative intervals count as 0, due at once. A periodic timer with interval 0 advances by at
  // least 1 microsecond in RunOneItem, which also keeps the division there from being by zero.
  const std::int64_t us = std::max<std::int64_t>(0, interval.count()) * 1000;
  TimerId id;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    id = ++Reg().last_timer;
    Reg().timer_queue[id] = q;
  }
  {
    std::lock_guard<std::mutex> lock(q->mu);
    q->timers[id] = LoopTimer{ClockMicros() + us, us, periodic, q->next_seq++,
                              std::make_shared<std::function<void()>>(std::move(callback))};
    q->cv.notify_all();
  }
  ArmQtTimer(*q);
  return id;
}

// May be called from another thread, since the registry knows the timer's queue. False for an
// unknown or stopped timer and for a one-shot that has already been taken to run. A callback that
// RunOneItem has already taken may still run after this returns.
bool StopTimer(TimerId timer) {
  std::shared_ptr<ThreadQueue> q;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    auto it = Reg().timer_queue.find(timer);
    if (it == Reg().timer_queue.end()) return false;
    q = it->second.lock();
    Reg().timer_queue.erase(it);
  }
  if (!q) return false;
  bool erased;
  {
    std::lock_guard<std::mutex> lock(q->mu);
    erased = q->timers.erase(timer) != 0;
  }
  ArmQtTimer(*q);
  return erased;
}

// Unlike RunMessagesUntil it runs sent messages only; posts and timers stay queued until the
// thread pumps again.
bool WaitServingSent(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
                     std::thread::id blocker) {
  std::shared_ptr<ThreadQueue> q = CurrentQueue();
  WaitingMark mark(q);
  // Nested waits restore the outer wait's blocker.
  struct BlockerMark {
    ThreadQueue& q;
    std::thread::id outer;
    BlockerMark(ThreadQueue& queue, std::thread::id blocker)
        : q(queue), outer(queue.waits_for.load()) {
      // A wait without a blocker leaves the outer wait's value in place, since the outer wait
      // still depends on that thread.
      if (blocker != std::thread::id()) q.waits_for.store(blocker);
    }
    ~BlockerMark() { q.waits_for.store(outer); }
  } blocker_mark(*q, blocker);
  const std::int64_t deadline = ClockMicros() + std::int64_t{timeout.count()} * 1000;
  for (;;) {
    ServeSent(*q);
    // Read before `ready()`: a wake that comes after `ready()` said no changes the number, so the
    // wait below ends at once. Read afterwards, that wake could be missed until the recheck.
    const std::uint64_t gen = Reg().wake_gen.load();
    if (ready()) return true;
    if (ClockMicros() >= deadline) return ready();
    std::unique_lock<std::mutex> lock(q->mu);
    const std::int64_t until = std::min(deadline, ClockMicros() + kRecheck.count() * 1000);
    q->cv.wait_until(lock, RealTimeAt(until),
                     [&] { return !q->sent.empty() || Reg().wake_gen.load() != gen; });
  }
}

// Call it after changing the state that a waiter's condition reads. The queues are copied so that
// the registry lock is released before any queue lock is taken.
void WakeServingWaiters() {
  std::vector<std::shared_ptr<ThreadQueue>> waiting;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    Reg().wake_gen.fetch_add(1);
    waiting.assign(Reg().waiting.begin(), Reg().waiting.end());
  }
  for (const auto& q : waiting) {
    std::lock_guard<std::mutex> lock(q->mu);
    q->cv.notify_all();
    QueueQtWake(*q, true);
  }
}

namespace {
std::mutex& ServingMutexLock() {
  static std::mutex mu;
  return mu;
}
}  // namespace

bool ServingMutex::TryLock() {
  std::lock_guard<std::mutex> lock(ServingMutexLock());
  if (locked_) return false;
  locked_ = true;
  return true;
}

// Handlers of sent messages can run on this thread while it waits. Seeing the mutex free does not
// reserve it: another thread may take it first, so TryLock decides and the loop goes round again.
// It is not re-entrant.
void ServingMutex::Lock() {
  while (!TryLock()) {
    WaitServingSent(
        [this] {
          std::lock_guard<std::mutex> lock(ServingMutexLock());
          return !locked_;
        },
        std::chrono::milliseconds(1000));
  }
}

void ServingMutex::Unlock() {
  {
    std::lock_guard<std::mutex> lock(ServingMutexLock());
    locked_ = false;
  }
  // Called after the inner lock is released, because the woken waiters take that lock to read
  // `locked_`.
  WakeServingWaiters();
}

}  // namespace platform

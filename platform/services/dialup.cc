#include "platform/services/dialup.h"

#include <condition_variable>
#include <strings.h>
#include <thread>
#include <utility>

#include "platform/services/always_connected_backend.h"
#include "platform/services/nmcli_backend.h"

namespace platform {

// One handle's connection: made by a dial (with a worker) or found open by
// EnumConnections (without one).
struct DialUpLayer::Connection {
  HRASCONN handle = 0;
  std::mutex mu;  // guards backend, entry, stop
  std::condition_variable wake;
  DialUpBackend* backend = nullptr;  // null until the dial has found its entry
  std::string entry;                 // the entry's spelling in its backend
  bool stop = false;
  bool connected = false;  // written by the worker, read after it has stopped
  RasDialParams params;    // the worker's copy; the password wiped when done
  DialNotifier notifier;
  std::thread worker;
};

class DialUpLayer::Worker : public DialProgress {
 public:
  explicit Worker(Connection& c) : c_(c) {}

  void Report(std::uint32_t state, std::uint32_t error) override {
    // Under the lock: once a hang-up has set stop, no call is running or
    // follows, even before the worker has been joined. The notifier only
    // posts, so holding the lock costs nothing.
    std::lock_guard<std::mutex> lock(c_.mu);
    if (c_.stop) return;
    if (state == RASCS_Connected && error == 0) c_.connected = true;
    if (state == RASCS_Disconnected) c_.connected = false;
    c_.notifier(WM_RASDIALEVENT, state, error);
  }

  bool Wait(std::chrono::milliseconds duration) override {
    std::unique_lock<std::mutex> lock(c_.mu);
    return !c_.wake.wait_for(lock, duration, [this] { return c_.stop; });
  }

  bool Stopped() const override {
    std::lock_guard<std::mutex> lock(c_.mu);
    return c_.stop;
  }

 private:
  Connection& c_;
};

DialUpLayer::DialUpLayer(std::vector<std::unique_ptr<DialUpBackend>> backends)
    : backends_(std::move(backends)) {}

DialUpLayer::~DialUpLayer() {
  {
    std::lock_guard<std::mutex> lock(requests_mu_);
    requests_quit_ = true;
  }
  requests_wake_.notify_all();
  if (request_thread_.joinable()) request_thread_.join();  // runs what is queued
  if (replies_ != 0) DestroyEndpoint(replies_);
  for (auto& [handle, c] : connections_) StopWorker(*c);
}

std::uint32_t DialUpLayer::EnumEntries(std::vector<std::string>* names) {
  names->clear();
  std::uint32_t first_error = 0;
  bool any_listed = backends_.empty();
  for (const auto& backend : backends_) {
    const std::uint32_t error = backend->ListEntries(names);
    if (error == 0) any_listed = true;
    if (error != 0 && first_error == 0) first_error = error;
  }
  return any_listed ? 0 : first_error;
}

std::uint32_t DialUpLayer::EnumConnections(std::vector<RasConnection>* connections) {
  connections->clear();
  std::uint32_t first_error = 0;
  bool any_listed = backends_.empty();
  for (const auto& backend : backends_) {
    std::vector<std::string> names;
    const std::uint32_t error = backend->ListConnected(&names);
    if (error != 0) {
      if (first_error == 0) first_error = error;
      continue;
    }
    any_listed = true;
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& name : names) {
      HRASCONN handle = 0;
      for (const auto& [h, c] : connections_) {
        std::lock_guard<std::mutex> c_lock(c->mu);
        if (c->backend == backend.get() && c->entry == name) {
          handle = h;
          break;
        }
      }
      if (handle == 0) {
        auto c = std::make_shared<Connection>();
        c->handle = handle = next_handle_++;
        c->backend = backend.get();
        c->entry = name;
        c->connected = true;
        connections_.emplace(handle, std::move(c));
      }
      connections->push_back({handle, name});
    }
  }
  return any_listed ? 0 : first_error;
}

DialUpBackend* DialUpLayer::FindEntry(const std::string& entry, std::string* spelling) {
  DialUpBackend* caseless = nullptr;
  for (const auto& backend : backends_) {
    std::vector<std::string> names;
    if (backend->ListEntries(&names) != 0) continue;
    for (const std::string& name : names) {
      if (name == entry) {
        *spelling = name;
        return backend.get();
      }
      if (!caseless && strcasecmp(name.c_str(), entry.c_str()) == 0) {
        caseless = backend.get();
        *spelling = name;
      }
    }
  }
  return caseless;
}

std::uint32_t DialUpLayer::Dial(const RasDialParams& params, DialNotifier notifier, HRASCONN* connection) {
  *connection = 0;
  if (!notifier) return kDialErrBadParameter;
  auto c = std::make_shared<Connection>();
  c->params = params;
  c->notifier = std::move(notifier);
  {
    std::lock_guard<std::mutex> lock(mu_);
    c->handle = next_handle_++;
    connections_.emplace(c->handle, c);
  }
  *connection = c->handle;
  // The thread holds the record by reference: HangUp and the destructor
  // join it before the record can go.
  c->worker = std::thread([this, &rec = *c] {
    Worker progress(rec);
    std::string spelling;
    DialUpBackend* backend = FindEntry(rec.params.szEntryName, &spelling);
    if (!backend) {
      progress.Report(kDialStateStarting, kDialErrUnknownEntry);
    } else {
      {
        std::lock_guard<std::mutex> lock(rec.mu);
        rec.backend = backend;
        rec.entry = spelling;
      }
      rec.params.szEntryName = spelling;
      progress.Report(kDialStateStarting, 0);
      backend->Connect(rec.params, progress);
    }
    WipeSecret(rec.params.szPassword);
  });
  return 0;
}

void DialUpLayer::StopWorker(Connection& c) {
  {
    std::lock_guard<std::mutex> lock(c.mu);
    c.stop = true;
  }
  c.wake.notify_all();
  if (c.worker.joinable()) c.worker.join();
}

std::uint32_t DialUpLayer::FinishHangUp(Connection& c) {
  StopWorker(c);
  if (!c.backend) return 0;  // the dial never found its entry
  // A dial stopped half-way may have set the connection going: take it down
  // too, but report a failure only for a connection that was made.
  const std::uint32_t error = c.backend->Disconnect(c.entry);
  return c.connected ? error : 0;
}

std::uint32_t DialUpLayer::HangUp(HRASCONN connection) {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = connections_.find(connection);
    if (it == connections_.end()) return kDialErrUnknownConnection;
    c = std::move(it->second);
    connections_.erase(it);
  }
  return FinishHangUp(*c);
}

// ---- requests ----

void DialUpLayer::Queue(std::function<void()> work) {
  if (replies_ == 0) {
    replies_ = CreateEndpoint("TDialUpReplies", [this](std::uint32_t, std::uintptr_t id, std::intptr_t) {
      std::function<void()> deliver;
      {
        std::lock_guard<std::mutex> lock(requests_mu_);
        auto it = replies_waiting_.find(id);
        if (it == replies_waiting_.end()) return std::intptr_t{0};
        deliver = std::move(it->second);
        replies_waiting_.erase(it);
      }
      deliver();
      return std::intptr_t{0};
    });
  }
  {
    std::lock_guard<std::mutex> lock(requests_mu_);
    requests_.push_back(std::move(work));
    if (!request_thread_.joinable()) request_thread_ = std::thread([this] { RunRequests(); });
  }
  requests_wake_.notify_all();
}

void DialUpLayer::RunRequests() {
  std::unique_lock<std::mutex> lock(requests_mu_);
  for (;;) {
    requests_wake_.wait(lock, [this] { return requests_quit_ || !requests_.empty(); });
    if (requests_.empty()) return;  // quitting, nothing left
    std::function<void()> work = std::move(requests_.front());
    requests_.pop_front();
    ++requests_running_;
    lock.unlock();
    work();
    lock.lock();
    --requests_running_;
    requests_wake_.notify_all();
  }
}

void DialUpLayer::Deliver(std::function<void()> deliver) {
  std::uintptr_t id = 0;
  {
    std::lock_guard<std::mutex> lock(requests_mu_);
    id = next_reply_++;
    replies_waiting_.emplace(id, std::move(deliver));
  }
  PostMessage(replies_, WM_USER, id, 0);
}

void DialUpLayer::RequestEntries(EntriesDone done) {
  Queue([this, done = std::move(done)] {
    std::vector<std::string> names;
    const std::uint32_t error = EnumEntries(&names);
    if (done) Deliver([done, error, names = std::move(names)]() mutable { done(error, std::move(names)); });
  });
}

void DialUpLayer::RequestConnections(ConnectionsDone done) {
  Queue([this, done = std::move(done)] {
    std::vector<RasConnection> connections;
    const std::uint32_t error = EnumConnections(&connections);
    if (done)
      Deliver([done, error, connections = std::move(connections)]() mutable { done(error, std::move(connections)); });
  });
}

std::uint32_t DialUpLayer::RequestHangUp(HRASCONN connection, HangUpDone done) {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = connections_.find(connection);
    if (it == connections_.end()) return kDialErrUnknownConnection;
    c = std::move(it->second);
    connections_.erase(it);
  }
  {
    std::lock_guard<std::mutex> lock(c->mu);  // waits for a notifier call under way
    c->stop = true;
  }
  c->wake.notify_all();
  Queue([this, c, done = std::move(done)] {
    const std::uint32_t error = FinishHangUp(*c);
    if (done) Deliver([done, error] { done(error); });
  });
  return 0;
}

bool DialUpLayer::WaitForRequests(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(requests_mu_);
  return requests_wake_.wait_for(lock, timeout, [this] { return requests_.empty() && requests_running_ == 0; });
}

namespace {

DialUpLayer*& InstalledLayer() {
  static DialUpLayer* layer = nullptr;
  return layer;
}

}  // namespace

DialUpLayer& CurrentDialUpLayer() {
  if (InstalledLayer()) return *InstalledLayer();
  // Kept to the end of the process: the program ends without hanging up.
  static DialUpLayer* program_layer = [] {
    std::vector<std::unique_ptr<DialUpBackend>> backends;
    backends.push_back(std::make_unique<AlwaysConnectedBackend>());
    if (auto nmcli = MakeNmcliBackendIfPresent()) backends.push_back(std::move(nmcli));
    return new DialUpLayer(std::move(backends));
  }();
  return *program_layer;
}

DialUpLayer* SetDialUpLayer(DialUpLayer* layer) {
  DialUpLayer* previous = InstalledLayer();
  InstalledLayer() = layer;
  return previous;
}

}  // namespace platform

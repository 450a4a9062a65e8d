// The dial-up layer: the phone book of dial-up entries and the connections
// made through them. Every entry belongs to one backend (dialup_backend.h);
// the program's layer has two:
//   - "Always Connected" (kAlwaysConnectedEntry, always_connected_backend.h),
//     for a machine whose network is up already: connected at once, never
//     taken down by a hang-up. A fresh installation has this one entry, so
//     forwarding works at once;
//   - where NetworkManager's nmcli is on PATH, its dial-up kinds of
//     connection (nmcli_backend.h).
//
// Dialling returns at once with a connection handle; the dial runs on a
// worker thread of its own, which calls the caller's notifier with
// (WM_RASDIALEVENT, connection state, error) as the dial proceeds. A hang-up
// stops that worker. The calls below are made on one thread (the GUI
// thread); the notifier runs on the workers.
//
// The lists and the hang-up may run an outside command for seconds, so
// they come in two forms: the plain calls block their thread (for workers
// and tests), the Request calls return at once, run the plain call on the
// layer's own request thread and hand the result back to the asking thread
// through a posted message. The GUI thread uses only the Request forms and
// Dial.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/message_loop.h"
#include "platform/services/dialup_backend.h"

namespace platform {

// A connection handle; 0 is "no connection". Handles are never reused.
using HRASCONN = std::uint32_t;

// The message number the notifier is given as its first argument.
inline constexpr std::uint32_t WM_RASDIALEVENT = 0xCCCD;

// Called on a dial's worker thread with (WM_RASDIALEVENT, state, error).
// It must not wait for the thread that hangs up (post, don't send).
using DialNotifier = std::function<void(std::uint32_t message, std::uint32_t state, std::uint32_t error)>;

// One open connection.
struct RasConnection {
  HRASCONN hrasconn = 0;
  std::string szEntryName;
};

class DialUpLayer {
 public:
  // The entries are those of `backends`, in this order.
  explicit DialUpLayer(std::vector<std::unique_ptr<DialUpBackend>> backends);
  // Runs the requests still queued, then stops and joins every dial's worker
  // (no notifier runs afterwards); takes no other connection down. On the
  // thread that asked the requests.
  ~DialUpLayer();
  DialUpLayer(const DialUpLayer&) = delete;
  DialUpLayer& operator=(const DialUpLayer&) = delete;

  // Sets `names` to every entry's name, backends in order. A backend that
  // cannot list (the network manager not running) contributes none. Returns
  // 0, or the first backend's error when no backend could list.
  std::uint32_t EnumEntries(std::vector<std::string>* names);

  // Sets `connections` to the entries connected now, each with a handle:
  // the handle of the dial that made it, else a handle given now and kept
  // for that entry until it is hung up. Returns 0, or an error as above.
  std::uint32_t EnumConnections(std::vector<RasConnection>* connections);

  // Starts dialling `params.szEntryName` (found without regard to case) and
  // sets `*connection` to the new handle before anything is reported; the
  // notifier then gets, on the worker, kDialStateStarting and the backend's
  // states (dialup_backend.h), or kDialStateStarting with
  // kDialErrUnknownEntry alone for an entry no backend has.
  // Returns 0; kDialErrBadParameter (and `*connection` 0) without a
  // notifier. Hang the handle up in every case, failed dials included.
  std::uint32_t Dial(const RasDialParams& params, DialNotifier notifier, HRASCONN* connection);

  // Stops the connection's worker (waits for it; its notifier is not called
  // again), asks the entry's backend to take the connection down (the
  // always-connected entry stays up) and forgets the handle. The network
  // manager's command may take a few seconds. Returns 0, the backend's error
  // when a made connection could not be taken down, or
  // kDialErrUnknownConnection for an unknown or already hung-up handle
  // (nothing done: a second hang-up is harmless). Not from a notifier.
  std::uint32_t HangUp(HRASCONN connection);

  // ---- requests: the calls above without blocking ----
  // Each runs on the layer's request thread, one request at a time in the
  // order asked; `done` then runs on the thread that asked, from its message
  // loop (a message the layer posts to an endpoint of that thread), never
  // inside the call. Every request is asked from one thread, which runs a
  // message loop (the GUI thread). An empty `done` is allowed. When the
  // layer goes, requests still queued are run first; a `done` not yet
  // delivered is dropped.
  using EntriesDone = std::function<void(std::uint32_t error, std::vector<std::string> names)>;
  using ConnectionsDone = std::function<void(std::uint32_t error, std::vector<RasConnection> connections)>;
  using HangUpDone = std::function<void(std::uint32_t error)>;
  void RequestEntries(EntriesDone done);
  void RequestConnections(ConnectionsDone done);
  // The handle is forgotten and its dial's notifier silenced before this
  // returns (no event of the dial is posted afterwards); stopping the dial's
  // worker and taking the connection down follow on the request thread.
  // Returns kDialErrUnknownConnection (nothing done, `done` not called) for
  // an unknown handle, else 0; `done` gets HangUp's result.
  std::uint32_t RequestHangUp(HRASCONN connection, HangUpDone done = {});
  // Blocks the calling thread until no request is queued or running, at
  // most `timeout`; returns true when none is. For the program's end.
  bool WaitForRequests(std::chrono::milliseconds timeout);

  // The text of an error code, for diagnostics.
  static std::string ErrorString(std::uint32_t error) { return DialErrorText(error); }

 private:
  struct Connection;
  class Worker;
  // The forgotten connection's worker stopped and the connection taken down.
  static std::uint32_t FinishHangUp(Connection& c);
  // Queues `work` for the request thread (started on first use).
  void Queue(std::function<void()> work);
  // From the request thread: posts `deliver` to the asking thread.
  void Deliver(std::function<void()> deliver);
  void RunRequests();
  // The backend owning `entry` (without regard to case, an exact spelling
  // first) and the entry's spelling there; null when none has it.
  DialUpBackend* FindEntry(const std::string& entry, std::string* spelling);
  static void StopWorker(Connection& c);

  std::vector<std::unique_ptr<DialUpBackend>> backends_;
  std::mutex mu_;  // guards connections_ and next_handle_
  std::map<HRASCONN, std::shared_ptr<Connection>> connections_;
  HRASCONN next_handle_ = 1;

  std::mutex requests_mu_;  // guards the members below
  std::condition_variable requests_wake_;
  std::deque<std::function<void()>> requests_;
  int requests_running_ = 0;
  bool requests_quit_ = false;
  std::thread request_thread_;
  EndpointId replies_ = 0;  // of the asking thread; made on the first request
  std::map<std::uintptr_t, std::function<void()>> replies_waiting_;
  std::uintptr_t next_reply_ = 1;
};

// The program's layer: the always-connected entry, then the network
// manager's connections when nmcli is on PATH (made on first use, kept to
// the end of the process), or the layer installed by SetDialUpLayer.
DialUpLayer& CurrentDialUpLayer();
// Installs `layer` (not owned; null returns to the program's layer) and
// returns the one installed before (null for the program's own).
DialUpLayer* SetDialUpLayer(DialUpLayer* layer);

}  // namespace platform

// The serial dispatcher: one per open port. It owns the port's device and
// runs three threads:
//   reader    device -> input ring (keeps reading while delivery is busy;
//             stops reading, never drops, when the ring is full),
//   writer    output ring -> device (honours CTS when required),
//   delivery  calls the registered trigger handlers, one call at a time, in
//             the order the triggers fired;
// and, from the first arming of a modem-status trigger on a device that can
// wait for line changes, a fourth that waits for them (TIOCMIWAIT).
// Every public call is thread-safe and may be made from any thread,
// including from inside a trigger handler on the delivery thread. Calls that
// return int return 0 (or a handle > 0) on success and a negative error code
// on failure; none of them throws and none of them blocks on the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/serial_device.h"

namespace platform {

// Error codes of the serial layer (texts in "FX_ERROR_STRINGS_ENGLISH").
inline constexpr int kErrBadArgument = -1002;        // bad or stale handle, bad value
inline constexpr int kErrPortNotOpen = -3001;        // port closed, dispatcher gone
inline constexpr int kErrBufferIsFull = -3004;       // not enough free room in the output ring
inline constexpr int kErrBufferEmpty = -3005;        // GetChar with nothing unread
inline constexpr int kErrOutputBufferTooSmall = -3006;  // block larger than the output ring
inline constexpr int kErrDeviceLost = -3007;         // the device went away (read error, hang-up)
inline constexpr int kErrNoMoreTriggers = -5001;     // trigger table full

// Messages a trigger handler receives. lParam is always Handle() << 16.
inline constexpr std::uint32_t kTriggerAvail = 32257;   // wParam: unread bytes
inline constexpr std::uint32_t kTriggerTimer = 32258;   // wParam: timer trigger handle
inline constexpr std::uint32_t kTriggerStatus = 32259;  // wParam: status trigger handle
// Delivered once when the device has gone away for good (a read error or
// hang-up: a modem unplugged, a soft modem's pty closed); wParam 0. Kept,
// like every firing, until a handler is registered.
inline constexpr std::uint32_t kTriggerDeviceLost = 32260;

// A trigger handler procedure (msg, wParam, lParam). Registered by identity.
using TTriggerHandlerProc = void (*)(std::uint32_t msg, std::uint32_t wparam,
                                     std::uint32_t lparam);

// Kinds of status trigger and the value SetStatusTrigger arms them with.
enum TStatusKind : std::uint8_t {
  stModemStatus,  // value: mask of kMs* bits; fires when a masked bit changes
                  // (woken by the line change where the device can wait for
                  // it, else looked at every 20 ms while armed)
  stOutBuffFree,  // value: fires when at least `value` bytes are free
  stOutBuffUsed,  // value: fires when at most `value` bytes are queued
  stOutSent,      // value unused: fires when the output ring is empty and written
};

// Hardware flow options (a set of bits).
inline constexpr std::uint8_t hwfUseDTR = 0x01;      // drop DTR while the input ring is full
inline constexpr std::uint8_t hwfUseRTS = 0x02;      // drop RTS while the input ring is full
inline constexpr std::uint8_t hwfRequireDSR = 0x04;  // transmit only while DSR is on
inline constexpr std::uint8_t hwfRequireCTS = 0x08;  // transmit only while CTS is on

// The most triggers (timer and status) alive at once in one dispatcher.
inline constexpr int kMaxTriggers = 64;
// User data pointer slots are 1..kDataPointerSlots.
inline constexpr int kDataPointerSlots = 10;

struct DispatcherOptions {
  std::size_t in_size = 4096;   // input ring, bytes (>= 16)
  std::size_t out_size = 4096;  // output ring, bytes (>= 16)
  LineSettings line;
  bool dtr = true, rts = true;  // initial modem lines
  std::uint8_t hw_flow = 0;     // hwf* bits
  std::size_t buffer_full = 0;    // flow-off mark; 0 = 90% of in_size
  std::size_t buffer_resume = 0;  // flow-on mark; 0 = 10% of in_size
};

class Dispatcher {
 public:
  // Starts a dispatcher on an open device and enters it in the process-wide
  // list. Null with *error set when the options are bad (-1002) or the
  // line cannot be set (its negated I/O code).
  static std::unique_ptr<Dispatcher> Open(std::shared_ptr<SerialDevice> device,
                                          const DispatcherOptions& options, int* error);
  // Leaves the list (the handle becomes stale) and stops the three threads.
  // A delivery in progress is waited for; on a loop thread the wait serves
  // sent messages, so a handler waiting for this thread's answer finishes.
  // Destroying a dispatcher from its own delivery thread is a fatal error.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // The dispatcher's handle: 1..32767, unique in the process while open.
  int Handle() const { return handle_; }

  // ---- input ----
  // True when at least one byte is unread.
  bool CharReady();
  // Unread bytes in the input ring.
  std::size_t InBuffUsed();
  // Takes the next byte into c: 0, or kErrBufferEmpty (c unchanged).
  int GetChar(char& c);
  // Takes up to `size` bytes; returns how many (0 when empty).
  std::size_t GetBlock(void* buf, std::size_t size);
  // Looks at the byte `index` places ahead without taking it: 0 or kErrBufferEmpty.
  int PeekChar(char& c, std::size_t index);
  // Drops all unread input (the device's own buffer too). Returns 0.
  int FlushInBuffer();

  // ---- output ----
  // Queue bytes for the writer, all or nothing: 0; kErrBufferIsFull when
  // the ring has not that much free room now; kErrOutputBufferTooSmall when
  // the block is larger than the whole ring; kErrDeviceLost once the device
  // has gone away. Never blocks, never queues part.
  int PutChar(char c);
  int PutString(std::string_view s);
  int PutBlock(const void* buf, std::size_t size);
  std::size_t OutBuffUsed();
  std::size_t OutBuffFree();
  std::size_t OutSize() const { return out_size_; }
  std::size_t InSize() const { return in_size_; }
  // Drops all queued, unwritten output. Returns 0.
  int FlushOutBuffer();
  // Waits (clock time) until the output ring is empty and written to the
  // device, or `timeout_ms` passes; true when drained. Not for the delivery
  // thread while it must stay responsive.
  bool DrainOutput(std::int32_t timeout_ms);

  // ---- line control ----
  // Sets DTR and RTS (with RTS flow control on, RTS is held low while the
  // input ring is above the full mark and follows `rts` otherwise). 0 or a
  // device code; lines a pty lacks are ignored.
  int SetModem(bool dtr, bool rts);
  // The current line settings: 0.
  int GetLine(std::int32_t& baud, TParity& parity, std::uint8_t& data_bits,
              std::uint8_t& stop_bits);
  // Changes only the baud rate; 0 leaves it unchanged. 0 or a device code.
  int ChangeBaud(std::int32_t baud);
  // Changes the whole line. 0 or a device code.
  int SetLine(const LineSettings& line);
  // The device's kMs* bits.
  std::uint32_t GetModemStatus();
  // Hardware flow control over the input ring (hwf* bits and the marks; a
  // mark of 0 takes the default). 0, or kErrBadArgument for resume >= full.
  int HWFlowEnable(std::size_t buffer_full, std::size_t buffer_resume, std::uint8_t options);
  int HWFlowDisable();
  // Software flow control for received data: send XOFF when `buffer_full`
  // bytes are unread and XON when they are down to `buffer_resume`. XOFF
  // and XON go out ahead of the output ring. Received XON/XOFF bytes stay
  // data (the line stays 8-bit clean). 0, or kErrBadArgument.
  int SWFlowEnable(std::size_t buffer_full, std::size_t buffer_resume);
  // Ends it, sending XON first when XOFF was sent. Returns 0.
  int SWFlowDisable();

  // ---- triggers ----
  // Avail (kTriggerAvail) is delivered when at least `length` bytes are
  // unread and some arrived since the last avail delivery began (length 0
  // or 1: every arrival). Bytes arriving during a delivery cause one more
  // delivery after it. Returns 0.
  int SetLengthTrigger(std::size_t length);
  // A new, inactive timer trigger: its handle (> 0, never reused), or
  // kErrNoMoreTriggers.
  int AddTimerTrigger();
  // A new, inactive status trigger of `kind`: handle or kErrNoMoreTriggers.
  int AddStatusTrigger(TStatusKind kind);
  // Arms (activate) a timer trigger to fire once `ticks` ticks from now
  // (never earlier; <= 0 at once), or disarms it (!activate). Either way an
  // undelivered firing of the trigger is dropped. 0 or kErrBadArgument for
  // 0, unknown, removed or non-timer handles.
  int SetTimerTrigger(int handle, std::int32_t ticks, bool activate);
  // Arms or disarms a status trigger with its value (see TStatusKind); it
  // fires once, then is inactive until armed again. 0 or kErrBadArgument.
  int SetStatusTrigger(int handle, std::uint32_t value, bool activate);
  // Removes a trigger and drops its undelivered firings: once this returns,
  // its handle is never delivered again. 0 or kErrBadArgument (harmless).
  int RemoveTrigger(int handle);
  // Adds a handler; every trigger is delivered to each registered handler in
  // registration order. 0, or kErrBadArgument for null or already registered.
  int RegisterProcTriggerHandler(TTriggerHandlerProc proc);
  // 0, or kErrBadArgument when not registered.
  int DeregisterProcTriggerHandler(TTriggerHandlerProc proc);
  // Holds (true) or releases (false) delivery; returns the former setting.
  // Triggers firing meanwhile are kept, in order, and delivered after the
  // release. Called from another thread while a delivery is in progress,
  // SetEventBusy(true) returns only after that delivery has returned
  // (serving sent messages meanwhile on a loop thread), so the handler is
  // not running once it returns.
  bool SetEventBusy(bool busy);
  bool EventBusy();

  // Runs `fn` on the calling thread while no delivery is in progress, and
  // holds delivery until it returns: a handler called this way never
  // overlaps a delivered call. On a loop thread the wait serves sent
  // messages. On the delivery thread itself `fn` simply runs. Re-entrant on
  // the same thread.
  void CallExclusive(const std::function<void()>& fn);
  // True on this dispatcher's delivery thread.
  bool OnDeliveryThread() const;

  // ---- user data ----
  // Slot 1..kDataPointerSlots; kept for the dispatcher's life. 0 or
  // kErrBadArgument for a bad slot (GetDataPointer then returns null).
  int SetDataPointer(void* data, int slot);
  void* GetDataPointer(int slot);

  // ---- dispatch log (diagnostics) ----
  struct DispatchEntry {
    std::int64_t micros;
    int kind;
    int code;
    std::uint32_t data;
  };
  void SetDispatchLogging(bool on);
  bool DispatchLogging();
  // Appends an entry when logging is on (the newest 4096 are kept).
  void AddDispatchEntry(int kind, int code, std::uint32_t data = 0);
  std::vector<DispatchEntry> DispatchEntries();

  struct Impl;  // the threads and rings (dispatcher.cc)

 private:
  Dispatcher() = default;
  int handle_ = 0;
  std::size_t in_size_ = 0, out_size_ = 0;
  std::unique_ptr<Impl> impl_;
};

// The open dispatcher with this handle, or null (0, unknown, closed).
// Thread-safe; the pointer is valid until its port closes.
Dispatcher* DispatcherList(int handle);

}  // namespace platform

#include "tools/faxsim/modem_end.h"

#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

#include <poll.h>

#include <algorithm>

#include <cstdio>
#include <ctime>

namespace faxsim {
namespace {

constexpr size_t kReadBlock = 128;  // small, so a full modem buffer stops the program promptly
constexpr int kReadsPerService = 16;

}  // namespace

ModemEnd::ModemEnd(std::string name, CallerInfo caller, bool verbose)
    : name_(std::move(name)), caller_(std::move(caller)), verbose_(verbose) {}

ModemEnd::~ModemEnd() { FreeModem(); }

void ModemEnd::FreeModem() {
  if (!t31_) return;
  // libspandsp 0.0.6 does not free the modem's receive queue in t31_free().
  queue_free(t31_->rx_queue);
  t31_->rx_queue = nullptr;
  t31_free(t31_);
  t31_ = nullptr;
}

bool ModemEnd::Open(const std::string& link, std::string* error) {
  if (!port_.Open(link, error)) return false;
  NewModem();
  return true;
}

void ModemEnd::NewModem() {
  FreeModem();
  t31_ = t31_init(nullptr, OnAtOutput, this, OnModemControl, this, nullptr, nullptr);
  // Always fill a whole block, so both directions of the line stay in step.
  t31_set_transmit_on_idle(t31_, TRUE);
  if (verbose_) {
    const int level = SPAN_LOG_SHOW_SEVERITY | SPAN_LOG_SHOW_PROTOCOL | SPAN_LOG_SHOW_TAG | SPAN_LOG_FLOW;
    for (logging_state_t* log : {t31_get_logging_state(t31_), &t31_->at_state.logging}) {
      span_log_set_level(log, level);
      span_log_set_tag(log, name_.c_str());
    }
  }
  clear_to_send_ = true;
}

short ModemEnd::PollEvents() const {
  if (!port_.peer_present()) return 0;
  short events = 0;
  if (clear_to_send_) events |= POLLIN;
  if (port_.HasPendingOutput()) events |= POLLOUT;
  return events;
}

void ModemEnd::Service(short revents) {
  if (revents & POLLIN) ReadFromPort();
  if (revents & POLLOUT) port_.Flush();
}

void ModemEnd::ReadFromPort() {
  uint8_t buf[kReadBlock];
  // The modem may stop taking data part-way (its buffer is full): stop
  // reading at once, so the kernel holds the program back.
  for (int i = 0; i < kReadsPerService && clear_to_send_; ++i) {
    const size_t n = port_.Read(buf, sizeof buf);
    if (n == 0) break;
    t31_at_rx(t31_, reinterpret_cast<const char*>(buf), static_cast<int>(n));
  }
}

void ModemEnd::CheckPort() {
  const bool was = port_.peer_present();
  const bool now = port_.CheckPeer();
  if (was && !now) {
    if (verbose_) fprintf(stderr, "%s: port closed (DTR off)\n", name_.c_str());
    requests().push_back({LineRequest::kHangup, ""});
    NewModem();
  } else if (!was && now && verbose_) {
    fprintf(stderr, "%s: port opened\n", name_.c_str());
  }
}

void ModemEnd::Transmit(int16_t* amp, int n) {
  const int got = t31_tx(t31_, amp, n);
  for (int i = got < 0 ? 0 : got; i < n; ++i) amp[i] = 0;
}

void ModemEnd::Receive(const int16_t* amp, int n) {
  ReceiveCopy(amp, n, [this](int16_t* buf, int len) { t31_rx(t31_, buf, len); });
}

void ModemEnd::Ring(const CallerInfo& caller, bool first) {
  if (first) {
    at_state_t* at = &t31_->at_state;
    at_reset_call_info(at);
    at->rings_indicated = 0;  // a new call: count rings for auto-answer afresh
    char date[8], hm[8];
    const time_t now = time(nullptr);
    struct tm tm = {};
    localtime_r(&now, &tm);
    strftime(date, sizeof date, "%m%d", &tm);
    strftime(hm, sizeof hm, "%H%M", &tm);
    at_set_call_info(at, "DATE", date);
    at_set_call_info(at, "TIME", hm);
    if (!caller.name.empty()) at_set_call_info(at, "NAME", caller.name.c_str());
    if (!caller.number.empty()) at_set_call_info(at, "NMBR", caller.number.c_str());
  }
  t31_call_event(t31_, AT_CALL_EVENT_ALERTING);
}

void ModemEnd::Answered() { t31_call_event(t31_, AT_CALL_EVENT_ANSWERED); }
void ModemEnd::Connected() { t31_call_event(t31_, AT_CALL_EVENT_CONNECTED); }
void ModemEnd::FarEndHungUp() { t31_call_event(t31_, AT_CALL_EVENT_HANGUP); }
void ModemEnd::Busy() { t31_call_event(t31_, AT_CALL_EVENT_BUSY); }
void ModemEnd::NoAnswer() { t31_call_event(t31_, AT_CALL_EVENT_NO_ANSWER); }

int ModemEnd::OnAtOutput(at_state_s*, void* user, const uint8_t* buf, size_t len) {
  static_cast<ModemEnd*>(user)->port_.Write(buf, len);
  return static_cast<int>(len);
}

// Called from inside the emulation: only note what it asks for; the line
// acts on dialling, answering and hanging up at its next tick.
int ModemEnd::OnModemControl(t31_state_s*, void* user, int op, const char* num) {
  auto* self = static_cast<ModemEnd*>(user);
  if (self->verbose_)
    fprintf(stderr, "%s: modem control %d (%p)\n", self->name_.c_str(), op, static_cast<const void*>(num));
  switch (op) {
    case AT_MODEM_CONTROL_CALL:
      self->requests().push_back({LineRequest::kDial, num ? num : ""});
      break;
    case AT_MODEM_CONTROL_ANSWER:
      self->requests().push_back({LineRequest::kAnswer, ""});
      break;
    case AT_MODEM_CONTROL_HANGUP:
      self->requests().push_back({LineRequest::kHangup, ""});
      break;
    case AT_MODEM_CONTROL_CTS:
      self->clear_to_send_ = num != nullptr;
      break;
    case AT_MODEM_CONTROL_SETID:
      if (num) self->caller_.number = num;
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace faxsim

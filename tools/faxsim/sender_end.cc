/*
 * Places the configured number of fax calls one after another and prints a result line for each.
 * Tick() waits, queues the dial request, and later reports and hangs up; the line's callbacks move
 * phase_ on in between. Connected() starts a new terminal, which Transmit() and Receive() feed
 * with audio only during the call. The terminal's end-of-call handler just sets status_ and
 * finished_, which the next Tick() picks up.
 */
#include "tools/faxsim/sender_end.h"

#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

#include <algorithm>

namespace faxsim {
namespace {

// The fast modems the sender offers, with the step of the terminal's rate
// fallback table where it starts for each top rate (9600 V.29, 7200 V.29,
// 4800 V.27ter, 2400 V.27ter). The table is the library's, V.17 excluded.
struct RateChoice {
  int rate;
  int modems;
  int fallback_step;
};
constexpr RateChoice kRates[] = {
    {9600, T30_SUPPORT_V29 | T30_SUPPORT_V27TER, 3},
    {7200, T30_SUPPORT_V29 | T30_SUPPORT_V27TER, 5},
    {4800, T30_SUPPORT_V27TER, 6},
    {2400, T30_SUPPORT_V27TER, 7},
};

// Returns null for a rate outside the table. StartFax() and OnPhaseB() use the result directly, so
// the options must have passed CheckSenderOptions() first.
const RateChoice* FindRate(int rate) {
  for (const auto& r : kRates)
    if (r.rate == rate) return &r;
  return nullptr;
}

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  // Replacing these characters keeps a result on one line with unambiguous quotes: a"b becomes
  // "a_b". Without the unsigned cast, bytes from 0x80 up would be negative where char is signed,
  // and would be replaced too.
  for (char c : s) out += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  return out + "\"";
}

}  // namespace

// Stops at the first bad value, so only one problem is reported at a time.
std::string CheckSenderOptions(const SenderOptions& o) {
  if (o.pages < 1 || o.pages > 100) return "--pages must be 1 to 100";
  if (o.width != 1728 && o.width != 2048 && o.width != 2432) return "--width must be 1728, 2048 or 2432";
  if (!FindRate(o.max_rate)) return "--max-rate must be 2400, 4800, 7200 or 9600";
  if (o.ident.size() > 20) return "--ident is at most 20 characters";
  if (o.calls < 1) return "--calls must be at least 1";
  return "";
}

SenderEnd::SenderEnd(const SenderOptions& options, bool verbose, FILE* results)
    : options_(options), verbose_(verbose), results_(results) {
  wait_ = static_cast<long>(options_.settle_ms) * kSampleRate / 1000;
}

SenderEnd::~SenderEnd() {
  if (fax_) fax_free(fax_);
}

// Must succeed before the first call connects, since StartFax() hands the terminal only the path
// of this document.
bool SenderEnd::Prepare(std::string* error) {
  std::vector<Bitmap> pages;
  for (int p = 1; p <= options_.pages; ++p)
    pages.push_back(MakeTestPage(p, options_.width, options_.resolution));
  return WriteTiff(options_.tiff_path, pages, options_.resolution, error);
}

void SenderEnd::Tick(int n, bool callee_ready) {
  switch (phase_) {
    case Phase::kWaiting:
      if (!callee_ready) break;
      // The wait runs only while the port is held; closing the port pauses it without starting it
      // over. 1000 ms is 8000 samples, so with blocks of 160 the dial goes out on the 50th ready
      // tick.
      wait_ -= n;
      if (wait_ > 0) break;
      // Counted before dialling, so that a busy or unanswered call is reported under its own
      // number.
      ++call_;
      phase_ = Phase::kDialling;
      requests().push_back({LineRequest::kDial, "1"});
      break;
    case Phase::kInCall:
      if (!finished_) break;
      {
        t30_state_t* t30 = fax_get_t30_state(fax_);
        t30_stats_t stats = {};
        t30_get_transfer_statistics(t30, &stats);
        const char* remote = t30_get_rx_ident(t30);
        Report(status_ == T30_ERR_OK, stats.pages_tx, stats.bit_rate, status_, remote ? remote : "",
               t30_completion_code_to_str(status_));
      }
      // If the far end hung up first, the line already has this side on hook and ignores the
      // request.
      requests().push_back({LineRequest::kHangup, ""});
      CallOver();
      break;
    case Phase::kDialling:
    case Phase::kDone:
      break;
  }
}

void SenderEnd::CallOver() {
  finished_ = false;
  // Calls placed are counted, not successes: with three calls and one busy, the summary reads
  // calls=3 ok=2.
  if (call_ >= options_.calls) {
    phase_ = Phase::kDone;
    fprintf(results_, "faxsim-done calls=%d ok=%d\n", call_, calls_ok_);
    fflush(results_);
    return;
  }
  phase_ = Phase::kWaiting;
  // When this end hangs up first, the gap has to outlast the line's delay plus grace time (360 ms
  // by default), or the next dial meets a clearing line and counts as busy.
  wait_ = static_cast<long>(options_.gap_ms) * kSampleRate / 1000;
}

void SenderEnd::Report(bool ok, int pages, int rate, int status, const std::string& remote,
                       const std::string& reason) {
  // Callers report before CallOver(), so the final summary includes the last call.
  if (ok) ++calls_ok_;
  fprintf(results_, "faxsim-result call=%d ok=%d pages=%d rate=%d status=%d remote=%s reason=%s\n",
          call_, ok ? 1 : 0, pages, rate, status, Quoted(remote).c_str(), Quoted(reason).c_str());
  fflush(results_);
}

void SenderEnd::StartFax() {
  // The previous call's terminal is kept until here; phase_ keeps audio away from it in the
  // meantime.
  if (fax_) fax_free(fax_);
  fax_ = fax_init(nullptr, TRUE);
  fax_set_transmit_on_idle(fax_, TRUE);
  fax_set_tep_mode(fax_, FALSE);
  t30_state_t* t30 = fax_get_t30_state(fax_);
  const RateChoice* rate = FindRate(options_.max_rate);
  t30_set_tx_ident(t30, options_.ident.c_str());
  t30_set_tx_file(t30, options_.tiff_path.c_str(), -1, -1);
  t30_set_supported_modems(t30, rate->modems);
  t30_set_ecm_capability(t30, FALSE);
  t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION);
  t30_set_supported_resolutions(t30, T30_SUPPORT_STANDARD_RESOLUTION | T30_SUPPORT_FINE_RESOLUTION);
  t30_set_supported_image_sizes(t30, T30_SUPPORT_215MM_WIDTH | T30_SUPPORT_255MM_WIDTH |
                                         T30_SUPPORT_303MM_WIDTH | T30_SUPPORT_UNLIMITED_LENGTH |
                                         T30_SUPPORT_A4_LENGTH | T30_SUPPORT_B4_LENGTH |
                                         T30_SUPPORT_US_LETTER_LENGTH | T30_SUPPORT_US_LEGAL_LENGTH);
  t30_set_phase_b_handler(t30, OnPhaseB, this);
  t30_set_phase_e_handler(t30, OnPhaseE, this);
  if (verbose_) {
    const int level = SPAN_LOG_SHOW_SEVERITY | SPAN_LOG_SHOW_PROTOCOL | SPAN_LOG_SHOW_TAG | SPAN_LOG_FLOW;
    for (logging_state_t* log : {fax_get_logging_state(fax_), t30_get_logging_state(t30)}) {
      span_log_set_level(log, level);
      span_log_set_tag(log, "sender");
    }
  }
  finished_ = false;
  status_ = T30_ERR_OK;
}

// Called when the far end's capabilities arrive, after the terminal chose
// its top modem rate and before it sends its settings: start no higher than
// the configured maximum. Later fallbacks step down from there.
int SenderEnd::OnPhaseB(t30_state_s* t30, void* user, int) {
  const RateChoice* rate = FindRate(static_cast<SenderEnd*>(user)->options_.max_rate);
  // Higher steps are slower, so this can only lower the starting rate. With a maximum of 4800,
  // step 0 becomes 6, while a terminal already at 7 stays there.
  if (t30->current_fallback < rate->fallback_step) t30->current_fallback = rate->fallback_step;
  return T30_ERR_OK;
}

void SenderEnd::OnPhaseE(t30_state_s*, void* user, int status) {
  auto* self = static_cast<SenderEnd*>(user);
  // Runs inside the terminal's own processing, so reporting and hanging up are left to Tick().
  self->status_ = status;
  self->finished_ = true;
}

void SenderEnd::Connected() {
  // The terminal must exist before the phase changes, because the line asks for audio later in
  // this same tick.
  StartFax();
  phase_ = Phase::kInCall;
}

void SenderEnd::FarEndHungUp() {
  // The receiver went on hook first: end the terminal's call now, which
  // reports how far it got (a hang-up after the last page is no failure).
  if (phase_ == Phase::kInCall && !finished_) t30_terminate(fax_get_t30_state(fax_));
}

void SenderEnd::Busy() {
  // No terminal ran for this call, so -1 stands in for its status. No hang-up is queued either, as
  // this side is not in a call.
  Report(false, 0, 0, -1, "", "busy");
  CallOver();
}

void SenderEnd::NoAnswer() {
  Report(false, 0, 0, -1, "", "no answer");
  CallOver();
}

void SenderEnd::Transmit(int16_t* amp, int n) {
  int got = 0;
  if (phase_ == Phase::kInCall) got = std::max(0, fax_tx(fax_, amp, n));
  // Fills whatever the terminal did not supply, which is the whole block outside a call, so the
  // line gets n valid samples.
  std::fill(amp + got, amp + n, 0);
}

void SenderEnd::Receive(const int16_t* amp, int n) {
  if (phase_ != Phase::kInCall) return;
  ReceiveCopy(amp, n, [this](int16_t* buf, int len) { fax_rx(fax_, buf, len); });
}

}  // namespace faxsim

// The built-in sending side: an independent T.30 calling terminal
// (libspandsp's fax terminal) that dials the other end, sends a multi-page
// test document and prints one machine-readable result line per call.
#pragma once

#include <cstdio>
#include <string>

#include "tools/faxsim/fax_pages.h"
#include "tools/faxsim/line.h"

struct fax_state_s;
struct t30_state_s;

namespace faxsim {

struct SenderOptions {
  int pages = 1;
  Resolution resolution = Resolution::kFine;
  int width = 1728;                  // 1728, 2048 or 2432 pixels
  int max_rate = 9600;               // 2400, 4800 (V.27ter), 7200, 9600 (V.29)
  std::string ident = "+1 555 0100";  // the sender's station identifier (TSI)
  std::string caller_number = "5550100";
  int calls = 1;
  int settle_ms = 1000;  // after the called port is opened, before the first call
  int gap_ms = 3000;     // between calls
  std::string tiff_path;  // where the document is written
};

// Checks the values of `options`; returns "" or what is wrong.
std::string CheckSenderOptions(const SenderOptions& options);

class SenderEnd : public LineEnd {
 public:
  // Result lines go to `results`, one per call:
  //   faxsim-result call=N ok=1 pages=P rate=R status=S remote="ID" reason="TEXT"
  SenderEnd(const SenderOptions& options, bool verbose, FILE* results);
  ~SenderEnd() override;

  // Writes the test document. Returns true on success, else false with *error.
  bool Prepare(std::string* error);

  // Once per tick before the line's tick: dials when the called side's port
  // is held (`callee_ready`) and the wait has run, and hangs up after a call.
  void Tick(int n, bool callee_ready);
  bool done() const { return phase_ == Phase::kDone; }
  int calls_ok() const { return calls_ok_; }

  void Transmit(int16_t* amp, int n) override;
  void Receive(const int16_t* amp, int n) override;
  void Ring(const CallerInfo&, bool) override {}  // the sender takes no calls
  void Answered() override {}
  void Connected() override;
  void FarEndHungUp() override;
  void Busy() override;
  void NoAnswer() override;
  CallerInfo OwnCallerInfo() const override { return {options_.caller_number, "FAXSIM"}; }

 private:
  enum class Phase { kWaiting, kDialling, kInCall, kDone };

  static int OnPhaseB(t30_state_s* t30, void* user, int result);
  static void OnPhaseE(t30_state_s* t30, void* user, int status);
  void StartFax();
  void Report(bool ok, int pages, int rate, int status, const std::string& remote,
              const std::string& reason);
  void CallOver();

  SenderOptions options_;
  bool verbose_;
  FILE* results_;
  Phase phase_ = Phase::kWaiting;
  long wait_ = 0;  // samples still to wait before dialling
  int call_ = 0;   // calls placed so far
  int calls_ok_ = 0;
  fax_state_s* fax_ = nullptr;
  bool finished_ = false;  // the terminal reached its end of call
  int status_ = 0;
};

}  // namespace faxsim

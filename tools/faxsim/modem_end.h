// A Class 1 fax modem on a pseudo-terminal: libspandsp's T.31 AT-command
// modem emulation, with its serial side on a pty and its audio on the line.
#pragma once

#include <string>

#include "tools/faxsim/line.h"
#include "tools/faxsim/pty_port.h"

struct t31_state_s;
struct at_state_s;

namespace faxsim {

class ModemEnd : public LineEnd {
 public:
  // `name` labels log lines; `caller` is what this modem sends as its
  // caller information when it dials (the program may set its number).
  ModemEnd(std::string name, CallerInfo caller, bool verbose);
  ~ModemEnd() override;

  // Creates the pty (see PtyPort::Open) and a fresh modem.
  bool Open(const std::string& link, std::string* error);
  const std::string& pty_path() const { return port_.slave_path(); }
  int fd() const { return port_.fd(); }
  bool port_present() const { return port_.peer_present(); }

  // What the main loop should poll the pty for (0 while no program holds it,
  // or while the modem holds the program back).
  short PollEvents() const;
  // Moves bytes between the pty and the modem after poll() reported `revents`.
  void Service(short revents);
  // Once per tick, before the line's tick: notices a program opening or
  // closing the port. Closing is DTR dropping: the call is hung up and the
  // modem starts afresh for the next program.
  void CheckPort();

  void Transmit(int16_t* amp, int n) override;
  void Receive(const int16_t* amp, int n) override;
  void Ring(const CallerInfo& caller, bool first) override;
  void Answered() override;
  void Connected() override;
  void FarEndHungUp() override;
  void Busy() override;
  void NoAnswer() override;
  CallerInfo OwnCallerInfo() const override { return caller_; }

 private:
  static int OnAtOutput(at_state_s* at, void* user, const uint8_t* buf, size_t len);
  static int OnModemControl(t31_state_s* t31, void* user, int op, const char* num);
  void NewModem();
  void FreeModem();
  void ReadFromPort();

  std::string name_;
  CallerInfo caller_;
  bool verbose_;
  PtyPort port_;
  t31_state_s* t31_ = nullptr;
  bool clear_to_send_ = true;  // false while the modem's transmit buffer is full
};

}  // namespace faxsim

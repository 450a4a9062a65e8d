// A scripted Class 1 fax modem on the master side of a pseudo-terminal, for
// tests of the fax engine: the port under test opens slave_path(), and the
// script's steps run in order on the modem's own thread.
//
//   ScriptedModem modem;
//   modem.Expect("AT+FCLASS=1").Send(ScriptedModem::Result("OK"))
//        .Send(ScriptedModem::Result("RING")).Expect("ATA")
//        .Send(ScriptedModem::Result("CONNECT"))
//        .Send(ScriptedModem::Frame({0xFF, 0x13, 0x84}))   // CFR, final
//        .Send(ScriptedModem::Result("OK"));
//   modem.Start();
//   ... run the engine on a TFxComPort with DeviceName = modem.slave_path() ...
//   EXPECT_TRUE(modem.WaitDone(5000)) << modem.Error();
//
// Times are real time (the modem stands for a real line). The first failed
// step stops the script; Error() tells which and what came instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/serial_device.h"

namespace platform_test {

using Bytes = std::vector<std::uint8_t>;

class ScriptedModem {
 public:
  ScriptedModem();   // opens the pty; ok() tells whether that worked
  ~ScriptedModem();  // stops the script
  ScriptedModem(const ScriptedModem&) = delete;
  ScriptedModem& operator=(const ScriptedModem&) = delete;

  bool ok() const { return pty_.ok(); }
  const std::string& slave_path() const { return pty_.slave_path(); }

  // ---- building the script (before Start) ----
  // The next command line from the DTE (bytes up to CR, LF and empty lines
  // skipped) must equal `command`; waits up to `timeout_ms`.
  ScriptedModem& Expect(const std::string& command, int timeout_ms = 5000);
  // As Expect, but the line need only begin with `prefix`.
  ScriptedModem& ExpectPrefix(const std::string& prefix, int timeout_ms = 5000);
  // The next bytes from the DTE must be exactly `raw` (e.g. "+++").
  ScriptedModem& ExpectRaw(const std::string& raw, int timeout_ms = 5000);
  // The DTE sends one HDLC frame or data block ending in DLE ETX; it is
  // un-stuffed and kept (SentFrames). When `prefix` is given, the frame
  // must begin with those octets.
  ScriptedModem& ExpectFrame(const Bytes& prefix = {}, int timeout_ms = 5000);
  // Nothing at all may come from the DTE for `ms`.
  ScriptedModem& ExpectSilence(int ms);
  // Writes bytes to the DTE.
  ScriptedModem& Send(const Bytes& bytes);
  ScriptedModem& Send(const std::string& bytes);
  // Sends nothing for `ms` (input is still collected for later steps).
  ScriptedModem& Pause(int ms);
  // Echo each command line back as a modem with ATE1 does (default off).
  ScriptedModem& Echo(bool on);

  // ---- running ----
  void Start();
  // Waits (real time) until the script ended; true when every step passed.
  bool WaitDone(int timeout_ms);
  bool Passed() const;
  std::string Error() const;
  // Everything the DTE sent so far, raw; the command lines; the frames.
  Bytes Received() const;
  std::vector<std::string> Commands() const;
  std::vector<Bytes> SentFrames() const;

  // ---- helpers for building replies ----
  // "\r\n" + text + "\r\n": a result code such as "OK", "CONNECT", "RING",
  // "NO CARRIER", "ERROR", or an information line such as "24,48,72,96".
  static std::string Result(const std::string& text);
  // A received HDLC frame as the modem hands it over: the octets (address,
  // control, FCF, FIF) DLE-stuffed, the two FCS octets when `with_fcs`
  // (CRC-16 of ITU-T T.30, low octet first), then DLE ETX.
  static Bytes Frame(const Bytes& octets, bool with_fcs = true);
  // Page or training data: the octets DLE-stuffed, then DLE ETX.
  static Bytes Data(const Bytes& octets);
  // DLE doubling alone, without the DLE ETX.
  static Bytes Stuff(const Bytes& octets);
  // The HDLC frame check sequence over `octets`.
  static std::uint16_t Fcs(const Bytes& octets);

 private:
  struct Step {
    enum Kind { kExpectLine, kExpectPrefix, kExpectRaw, kExpectFrame, kSilence, kSend, kPause, kEcho };
    Kind kind;
    std::string text;
    Bytes bytes;
    int ms;
  };
  void Run();
  bool RunStep(const Step& step);
  // Reads more input into `in_` for at most `ms`; false on time-out/closed.
  bool ReadMore(int ms);
  bool NextLine(std::string& line, int timeout_ms);
  void Fail(const std::string& what);

  platform::PtyPair pty_;
  std::vector<Step> steps_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  bool echo_ = false;

  mutable std::mutex mu_;
  Bytes in_;            // received, not yet consumed by a step
  Bytes received_;      // everything received
  std::vector<std::string> commands_;
  std::vector<Bytes> frames_;
  std::string error_;
  bool passed_ = false;
};

}  // namespace platform_test

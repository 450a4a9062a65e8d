// The scripted modem against a real port on its pty: commands, result
// codes, DLE-stuffed frames both ways, silence and failures.
#include "tests/support/scripted_modem.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/dispatcher.h"

namespace platform_test {
namespace {

using platform::Dispatcher;

// Runs a scripted modem on one end of a pseudo-terminal and talks to it through a real Dispatcher
// on the other, comparing the traffic byte for byte. A test first queues the script's steps, then
// calls Start, and from there plays the program's side through the port. WaitDone tells whether
// the script ran to its end; Error, Commands and SentFrames tell what the modem saw.
class ModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(modem.ok());
    int error = 0;
    auto tty = platform::OpenTtyDevice(modem.slave_path(), &error);
    ASSERT_TRUE(tty);
    d = Dispatcher::Open(std::move(tty), platform::DispatcherOptions{}, &error);
    ASSERT_TRUE(d);
  }
  // Reads from the port until `n` bytes came or 3 s passed.
  Bytes Read(std::size_t n) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // On a timeout the result is shorter than `n`, so a caller's comparison fails instead of the
    // test hanging.
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      char c;
      if (d->GetChar(c) == 0) {
        got.push_back(static_cast<std::uint8_t>(c));
      } else {
        // A result other than 0 is taken as "nothing yet"; the pause keeps the wait from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return got;
  }
  static Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

  ScriptedModem modem;
  // Declared after the modem and so destroyed first: the port closes while its line still exists.
  std::unique_ptr<Dispatcher> d;
};

TEST_F(ModemTest, CommandsFramesAndData) {
  const Bytes dis = {0xFF, 0x13, 0x80, 0x00, 0x10, 0x46};  // a DLE inside: doubled on the line
  modem.Send(ScriptedModem::Result("RING"))
      .Expect("ATA")
      .Send(ScriptedModem::Result("CONNECT"))
      .Send(ScriptedModem::Frame(dis))
      .Send(ScriptedModem::Result("OK"))
      .Expect("AT+FTH=3")
      .Send(ScriptedModem::Result("CONNECT"))
      .ExpectFrame({0xFF, 0x13, 0x84})
      .ExpectRaw("+++")
      .ExpectSilence(100);
  modem.Start();
  EXPECT_EQ(Read(8), B("\r\nRING\r\n"));
  d->PutString("ATA\r");
  const Bytes frame = ScriptedModem::Frame(dis);
  // Six bytes of frame, one for the doubled DLE, two of FCS and the closing DLE ETX: 6 + 1 + 2 + 2
  // = 11.
  EXPECT_EQ(frame.size(), dis.size() + 1 + 2 + 2);
  const Bytes expected = [&] {
    Bytes e = B("\r\nCONNECT\r\n");
    e.insert(e.end(), frame.begin(), frame.end());
    const Bytes ok = B("\r\nOK\r\n");
    e.insert(e.end(), ok.begin(), ok.end());
    return e;
  }();
  EXPECT_EQ(Read(expected.size()), expected);
  d->PutString("AT+FTH=3\r");
  EXPECT_EQ(Read(11), B("\r\nCONNECT\r\n"));
  const Bytes cfr = {0xFF, 0x13, 0x84, 0x10, 0x10, 0x10, 0x03};  // CFR + a stuffed DLE, DLE ETX
  d->PutBlock(cfr.data(), cfr.size());
  d->PutString("+++");
  ASSERT_TRUE(modem.WaitDone(5000)) << modem.Error();
  ASSERT_EQ(modem.SentFrames().size(), 1u);
  // The doubled 0x10 arrives as one byte and DLE ETX is taken off. ExpectFrame named three bytes,
  // so a longer frame that starts with them satisfies it.
  EXPECT_EQ(modem.SentFrames()[0], (Bytes{0xFF, 0x13, 0x84, 0x10}));
  EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"ATA", "AT+FTH=3"}));
}

TEST_F(ModemTest, AWrongCommandFailsTheScript) {
  modem.Expect("AT+FCLASS=1").Send(ScriptedModem::Result("OK"));
  modem.Start();
  d->PutString("ATZ\r");
  EXPECT_FALSE(modem.WaitDone(3000));
  EXPECT_NE(modem.Error().find("got \"ATZ\""), std::string::npos) << modem.Error();
}

TEST(ScriptedModemHelpers, FcsIsTheHdlcCrc) {
  // 0x906E is the published check value of this CRC for the digits 1 to 9.
  EXPECT_EQ(ScriptedModem::Fcs(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x906E);
  EXPECT_EQ(ScriptedModem::Data({0x10, 0x00}), (Bytes{0x10, 0x10, 0x00, 0x10, 0x03}));
}

}  // namespace
}  // namespace platform_test

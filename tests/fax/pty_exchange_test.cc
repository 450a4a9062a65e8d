// The engine against the scripted Class 1 modem on a pseudo-terminal, in
// real time: the modem preparation and a frame exchange with DLE-stuffed
// frames that carry their FCS octets, as real modems hand them over.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fax/hdlc_frames.h"
#include "fax/modem_commands.h"
#include "fax/receive_modem.h"
#include "platform/core/dispatcher.h"
#include "tests/support/scripted_modem.h"

namespace {

using platform_test::Bytes;
using platform_test::ScriptedModem;

class PtyExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(modem_.ok());
    int error = 0;
    auto tty = platform::OpenTtyDevice(modem_.slave_path(), &error);
    ASSERT_TRUE(tty);
    dispatcher_ = platform::Dispatcher::Open(std::move(tty), platform::DispatcherOptions{}, &error);
    ASSERT_TRUE(dispatcher_);
    // No window is given (0), so this test judges the engine by its record and by what the modem
    // saw.
    ASSERT_EQ(fax::InitReceiveRecord(rec_, "Zylo", dispatcher_.get(), 0), 0);
  }
  // Collects until a result line is complete (3 s at most).
  bool CollectLine() {
    // Polls against real time, since the modem answers from the other end of the terminal and its
    // data may come in pieces.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      if (fax::CollectFrames(*rec_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::string Line() { return rec_->SessionData->Response.str(); }

  // The order matters for the end of the test: the record goes first, then the dispatcher it
  // points to, and last the modem that owns the terminal.
  ScriptedModem modem_;
  std::unique_ptr<platform::Dispatcher> dispatcher_;
  std::unique_ptr<fax::TReceiveRecord> rec_;
};

TEST_F(PtyExchangeTest, PreparationAndFramesBothWays) {
  // The caller's identifier holds DLE, DLE + 03h and CR LF octets.
  Bytes tsi = {0xFF, 0x03, 0x42, '1', 0x10, 0x03, '\r', '\n', '2'};
  tsi.resize(3 + 20, ' ');
  // Script of the whole exchange, in the order the engine must follow. The two frames at the end
  // are matched by their first three octets only; their full contents are compared once the script
  // is done.
  modem_.Expect("ATE0Q0V1X4S0=0S2=43").Send(ScriptedModem::Result("OK"))
      .Expect("AT+FCLASS=1").Send(ScriptedModem::Result("OK"))
      .Expect("AT+FCLASS=1").Send(ScriptedModem::Result("OK"))
      .Expect("AT+FRM=?").Send(ScriptedModem::Result("24,48,72,96,121,145"))
      .Send(ScriptedModem::Result("OK"))
      .Expect("AT+FRH=3").Send(ScriptedModem::Result("CONNECT"))
      .Send(ScriptedModem::Frame(tsi)).Send(ScriptedModem::Result("OK"))
      .Expect("AT+FTH=3").Send(ScriptedModem::Result("CONNECT"))
      .ExpectFrame({0xFF, 0x03, 0x40}).ExpectFrame({0xFF, 0x13, 0x80});
  modem_.Start();

  ASSERT_TRUE(fax::InitReceiveModem(*rec_));
  EXPECT_EQ(rec_->SessionData->ModIndex, 4);  // 9600 wanted, 14400 offered

  ASSERT_EQ(fax::StartHdlcReceive(*rec_), 0);
  ASSERT_TRUE(CollectLine());
  EXPECT_EQ(Line(), "CONNECT");
  fax::ResetResponse(*rec_);
  ASSERT_TRUE(CollectLine());
  EXPECT_EQ(Line(), "OK");
  // Six identifier octets and 14 blanks, reversed. The literal is split before "1" because a hex
  // escape would otherwise take that digit in as well.
  EXPECT_EQ(rec_->FaxRecord->RemoteID.str(),
            std::string(14, ' ') + std::string("2\n\r\x03\x10" "1", 6));

  ASSERT_EQ(fax::StartHdlcTransmit(*rec_), 0);
  ASSERT_TRUE(CollectLine());
  EXPECT_EQ(Line(), "CONNECT");
  fax::SendCsiFrame(*rec_);
  fax::SendDisFrame(*rec_);
  ASSERT_TRUE(modem_.WaitDone(5000)) << modem_.Error();
  const auto frames = modem_.SentFrames();
  ASSERT_EQ(frames.size(), 2u);
  Bytes csi = {0xFF, 0x03, 0x40};
  // "Zylo" fills four of the 20 places, so 16 blanks come first and the name follows backwards.
  csi.resize(3 + 16, ' ');
  for (char c : std::string("olyZ")) csi.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(frames[0], csi);
  EXPECT_EQ(frames[1], (Bytes{0xFF, 0x13, 0x80, 0x00, 0x4E, 0xF9, 0x00}));
}

}  // namespace

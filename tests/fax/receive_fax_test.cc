// The receive state machine and the receive-fax component on a fake serial
// device with a scripted Class 1 modem and caller, the clock running fast.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fax/receive_fax.h"
#include "fax/receive_state_machine.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/base/fx_exceptions.h"
#include "platform/core/clock.h"
#include "platform/core/com_port.h"
#include "platform/core/message_loop.h"
#include "tests/fax/class1_caller.h"
#include "tests/fax/file_size_limit.h"
#include "tests/support/scratch_dir.h"

namespace {

using faxtest::Class1Caller;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The platform clock runs ten times as fast, which keeps the many timeouts of a call short in real
// time.
constexpr double kClockScale = 10.0;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t Le32(const std::string& s, std::size_t at) {
  // Each byte goes through uint8_t first, because a plain char may be negative and would spread
  // its sign over the upper bits. The top byte is widened to 32 unsigned bits before its shift, as
  // 80h and above would not fit a signed int.
  return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8 |
         static_cast<std::uint8_t>(s[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24;
}
std::uint16_t Le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) |
                                    static_cast<std::uint8_t>(s[at + 1]) << 8);
}

// The pages of an APF file: (flags, data) each; fails the test on a bad layout.
struct ApfPage {
  std::uint16_t flags;
  std::string data;
};
// Walks the file by its own lengths. The 64-byte header has the page count at 32 and the position
// of the first page at 34; each page has a 16-byte header with its length at 0 and flags at 4. A
// first page of 8 bytes puts the next one at 64 + 16 + 8 = 88. The walk stops at a cut-off page
// header, and the count check then fails.
std::vector<ApfPage> ReadApf(const std::string& path) {
  const std::string f = ReadFile(path);
  std::vector<ApfPage> pages;
  EXPECT_GE(f.size(), 64u);
  // A failed EXPECT does not leave the function, so a short file has to be turned away here before
  // the fixed offsets are read.
  if (f.size() < 64) return pages;
  EXPECT_EQ(f.substr(0, 6), std::string("APF10\x1A"));
  EXPECT_EQ(Le32(f, 34), 64u);
  const int count = Le16(f, 32);
  std::size_t at = 64;
  for (int i = 0; i < count && at + 16 <= f.size(); ++i) {
    const std::uint32_t len = Le32(f, at);
    pages.push_back({Le16(f, at + 4), f.substr(at + 16, len)});
    at += 16 + len;
  }
  EXPECT_EQ(static_cast<int>(pages.size()), count);
  return pages;
}

// Gives a frame as the caller records it, with its DLE ETX, so that the result can be compared
// with a whole entry of Units or counted.
std::string FrameUnit(std::uint8_t control, std::uint8_t fcf) {
  return std::string{static_cast<char>(0xFF), static_cast<char>(control), static_cast<char>(fcf),
                     faxtest::kDle, faxtest::kEtx};
}

class ReceiveFaxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClockScale(kClockScale);
    scratch_.emplace("faxrx_test");
    dir_ = scratch_->path();
    ASSERT_EQ(mkdir((dir_ + "/faxes").c_str(), 0777), 0);
    device_ = std::make_shared<platform::FakeSerialDevice>();
    caller_ = std::make_unique<Class1Caller>(device_);
    owner_ = std::make_unique<platform::TComponent>(nullptr);
    port_ = new platform::TFxComPort(owner_.get());
    port_->UseDevice(device_);
    port_->SetAutoOpen(false);
    fax_ = new fax::TFxReceiveFax(owner_.get());
    fax_->SetFaxClass(fax::fcClass1);
    fax_->SetStationID("Zylo");
    fax_->SetDestinationDir(dir_ + "/faxes");
    fax_->OnFaxStatus = [this](platform::TComponent*, bool first, bool last) {
      if (first) events_.push_back("first");
      if (last) events_.push_back("last");
      if (on_status_) on_status_();
    };
    fax_->OnFaxAccept = [this](platform::TComponent*, bool& accept) {
      events_.push_back("accept");
      remote_ids_.push_back(fax_->RemoteID());
      accept = accept_;
    };
    fax_->OnFaxLog = [this](platform::TComponent*, fax::TFaxLogCode code) {
      events_.push_back("log" + std::to_string(code));
      logs_.push_back({code, fax_->FaxFile()});
      if (code == fax::lfaxReceiveOK || code == fax::lfaxReceiveFail) files_.push_back(fax_->FaxFile());
      if (on_log_) on_log_(code);
    };
    fax_->OnFaxError = [this](platform::TComponent*, std::int32_t code) {
      events_.push_back("error" + std::to_string(code));
    };
    fax_->OnFaxFinish = [this](platform::TComponent*, std::int32_t code) {
      events_.push_back("finish" + std::to_string(code));
      finished_ = true;
    };
    port_->SetOpen(true);
  }

  void TearDown() override {
    // A session still running must be cancelled and its finish message delivered before the
    // component goes. Finish arrives through the message loop, hence the pumping.
    if (fax_->EngineRecord().FaxRecord->InSession) {
      fax_->CancelSession();
      RunUntil([&] { return finished_; }, 20000);
    }
    // The owner takes fax_ and port_ with it, so those two raw pointers are not deleted
    // separately. They go before the caller and the scratch directory they work with.
    owner_.reset();
    caller_.reset();
    scratch_.reset();
    platform::SetClockScale(1.0);
  }

  // A fresh fixture, for tables of cases that each need their own session.
  void Restart() {
    on_status_ = nullptr;  // they may refer to the last case's locals
    on_log_ = nullptr;
    TearDown();
    events_.clear();
    files_.clear();
    logs_.clear();
    remote_ids_.clear();
    accept_ = true;
    finished_ = false;
    SetUp();
  }
  // A new line on the (closed) port: a fake device is interrupted for good
  // when its port closes.
  void Reconnect() {
    device_ = std::make_shared<platform::FakeSerialDevice>();
    caller_ = std::make_unique<Class1Caller>(device_);
    port_->UseDevice(device_);
    port_->SetOpen(true);
  }

  bool RunUntil(const std::function<bool()>& done, int ms = 20000) {
    return platform::RunMessagesUntil(done, std::chrono::milliseconds(ms));
  }
  int CountEvent(const std::string& e) const {
    int n = 0;
    for (const auto& x : events_) n += x == e;
    return n;
  }
  bool Has(const std::string& e) const { return CountEvent(e) > 0; }
  // The events from the first ring's First status on.
  std::vector<std::string> CallEvents() const { return events_; }

  void Receive(const Class1Caller::Script& script, bool one_fax) {
    // The script has to be in place first, because BeginReceiving makes the engine talk to the
    // modem.
    caller_->SetScript(script);
    fax_->SetOneFax(one_fax);
    fax_->BeginReceiving();
  }

  std::optional<test_support::ScratchDir> scratch_;
  std::string dir_;
  std::shared_ptr<platform::FakeSerialDevice> device_;
  std::unique_ptr<Class1Caller> caller_;
  std::unique_ptr<platform::TComponent> owner_;
  platform::TFxComPort* port_ = nullptr;
  fax::TFxReceiveFax* fax_ = nullptr;
  struct Log {
    int code;
    std::string file;  // FaxFile inside the handler
    bool operator==(const Log&) const = default;
  };
  std::vector<std::string> events_;
  std::vector<std::string> files_;
  std::vector<Log> logs_;
  std::function<void(fax::TFaxLogCode)> on_log_;
  std::vector<std::string> remote_ids_;
  std::function<void()> on_status_;
  bool accept_ = true;
  bool finished_ = false;
};

TEST_F(ReceiveFaxTest, OnePageCallInOrderWithValidFile) {
  Class1Caller::Script s;
  // The page holds a single DLE and a pair of them, so both have to be escaped on the line and
  // restored in the file. The literals are split so that the hex escapes do not take in the
  // letters after them.
  s.pages = {std::string("ab\x10" "cd\x10\x10" "ef", 8)};
  Receive(s, /*one_fax=*/true);
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  EXPECT_THAT(events_, ElementsAre("first", "accept", "log4", "log5", "last", "finish0"));
  ASSERT_EQ(files_.size(), 1u);
  const auto pages = ReadApf(files_[0]);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].flags, 1);  // fine, 1728 pixels
  EXPECT_EQ(pages[0].data, s.pages[0]);
  // The header keeps the caller's identifier from offset 11 on. It was already known when the
  // accept question was asked, as the next check shows.
  EXPECT_EQ(ReadFile(files_[0]).substr(11, 11), "+1 555 0100");
  EXPECT_EQ(remote_ids_.at(0).substr(0, 11), "+1 555 0100");

  // The session's commands from the re-initialisation on, in order.
  auto units = caller_->Units();
  // Skips the preparation, whose last command is AT+FRM=?, and leaves the part that belongs to the
  // call.
  const auto from = std::find(units.begin(), units.end(), "AT+FRM=?");
  ASSERT_NE(from, units.end());
  std::vector<std::string> call(from + 1, units.end());
  // No AT+FTH=3 comes before CSI and DIS, because the answer to ATA already opens the first frame
  // transmission. The first AT+FRM=96 fetches the training check, confirmed by CFR (84h); the
  // second fetches the page, confirmed by MCF (8Ch). The last AT+FRH=3 waits for DCN.
  EXPECT_THAT(call, ElementsAreArray(std::vector<std::string>{
                        "AT+FCLASS=1", "ATA",
                        std::string{static_cast<char>(0xFF), 0x03, 0x40} + std::string(16, ' ') +
                            "olyZ" + std::string{faxtest::kDle, faxtest::kEtx},
                        std::string{static_cast<char>(0xFF), 0x13, static_cast<char>(0x80), 0x00,
                                    0x4E, static_cast<char>(0xF9), 0x00, faxtest::kDle,
                                    faxtest::kEtx},
                        "AT+FRH=3", "AT+FRH=3", "AT+FRM=96", "AT+FTH=3",
                        FrameUnit(0x13, 0x84), "AT+FRM=96", "AT+FRH=3", "AT+FTH=3",
                        FrameUnit(0x13, 0x8C), "AT+FRH=3", "ATH"}));
  EXPECT_EQ(fax_->LastFaxError(), 0);
}

TEST_F(ReceiveFaxTest, MpsGivesThreePagesInOneFile) {
  Class1Caller::Script s;
  s.pages = {"first page", "second page", "third"};
  s.fine = false;
  Receive(s, true);
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  EXPECT_THAT(events_, ElementsAre("first", "accept", "log4", "log5", "last", "finish0"));
  const auto pages = ReadApf(files_.at(0));
  ASSERT_EQ(pages.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[i].data, s.pages[i]);
    EXPECT_EQ(pages[i].flags, 0);
  }
  // After MPS the next page is asked for with the long-training code, and
  // its CONNECT never reaches the page data (checked by the data above).
  EXPECT_EQ(caller_->Count("AT+FRM=96"), 1 + 3);
}

TEST_F(ReceiveFaxTest, EomContinuesIntoTheSameFile) {
  Class1Caller::Script s;
  s.pages = {"doc one p1", "doc one p2", "doc two p1"};
  // One entry per page. EOM after the second sends both sides back to the negotiation, so the
  // application is asked again, but there is no second log 4 because the file stays open.
  s.post_page = {faxtest::kMps, faxtest::kEom, faxtest::kEop};
  Receive(s, true);
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  EXPECT_THAT(events_, ElementsAre("first", "accept", "log4", "accept", "log5", "last", "finish0"));
  const auto pages = ReadApf(files_.at(0));
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[2].data, "doc two p1");
  EXPECT_EQ(caller_->Count(FrameUnit(0x03, 0x8C)), 1);  // MCF before the new phase B
}

// Training checks at the quality limit: 10 % non-zero bytes retrains.
TEST_F(ReceiveFaxTest, TrainingCheckThreshold) {
  struct Case {
    int zeros, other;
    bool passes;
  };
  for (const Case& c : {Case{900, 99, false}, Case{901, 98, true}}) {
    SCOPED_TRACE(c.zeros);
    // One more non-zero byte is counted than the signal was given. With 99 others that makes 100
    // of 1000, exactly 10 percent, which is not below the limit; with 98 it is 99 of 1000, which
    // passes.
    EXPECT_EQ(fax::TcfQuality(c.other + 1, c.zeros + c.other + 1) < fax::TcfThresholdPercent,
              c.passes);
  }
  Class1Caller::Script s;
  // The caller tries again at the same rate, so only the quality of the second signal decides. One
  // FTT and one CFR show that each signal was judged once.
  s.rates = {9600, 9600};
  s.tcf = {faxtest::Tcf(900, 99), faxtest::Tcf(901, 98)};
  Receive(s, true);
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  EXPECT_EQ(caller_->Count(FrameUnit(0x13, 0x44)), 1);  // one FTT, then CFR
  EXPECT_EQ(caller_->Count(FrameUnit(0x13, 0x84)), 1);
  EXPECT_THAT(events_, ElementsAre("first", "accept", "log4", "log5", "last", "finish0"));
}

TEST_F(ReceiveFaxTest, RetrainsDownAndFailsAt2400) {
  Class1Caller::Script s;
  s.rates = {9600, 7200};
  // The first signal is 90 percent non-zero and fails, the second is all zeros and passes, so the
  // page comes at 7200.
  s.tcf = {faxtest::Tcf(100, 900), faxtest::Tcf(1000, 0)};
  Receive(s, true);
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  EXPECT_EQ(caller_->Count("AT+FRM=72"), 2);  // training, then the page
  EXPECT_EQ(fax_->ConnectBPS(), 7200);
  EXPECT_TRUE(Has("log5"));

  // At 2400 there is no slower rate left.
  events_.clear();
  finished_ = false;
  s.rates = {2400};
  s.tcf = {faxtest::Tcf(0, 500)};
  // Makes the error end the session. Without it the engine would hang up and wait for another
  // call, and finish would not come.
  fax_->SetExitOnError(true);
  Receive(s, false);
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  EXPECT_THAT(events_, ElementsAre("first", "error-8062", "last", "finish-8062"));
}

TEST_F(ReceiveFaxTest, AnswerOnRingTwoWithOneRingTimesOutAndRearms) {
  Class1Caller::Script s;
  s.rings = 1;
  fax_->SetAnswerOnRing(2);
  Receive(s, false);
  // The one ring is counted; no second line comes: -6006, hang-up, re-init.
  ASSERT_TRUE(caller_->WaitFor("ATH"));
  ASSERT_TRUE(RunUntil([&] { return Has("error-6006"); }));
  // The start of a session accounts for three AT+FCLASS=1, two in the preparation and one before
  // waiting for rings. The fourth therefore proves that the engine has set the modem up again
  // after the hang-up.
  ASSERT_TRUE(caller_->WaitFor("AT+FCLASS=1", 4));
  EXPECT_EQ(caller_->Count("ATA"), 0);
  EXPECT_FALSE(Has("first"));  // no answer was begun
}

TEST_F(ReceiveFaxTest, CallerLeavingWithoutDcnCompletesTheCall) {
  Class1Caller::Script s;
  s.send_dcn = false;
  Receive(s, true);
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  // The page was confirmed before the caller vanished, so the missing DCN is no error: log 5 is
  // given and finish carries 0.
  EXPECT_THAT(events_, ElementsAre("first", "accept", "log4", "log5", "last", "finish0"));
}

// A stall where the machine used to hang: the training signal after its
// CONNECT, and page data. Both end in -6006, and the session goes on.
TEST_F(ReceiveFaxTest, StallsEndInTimeoutAndTheSessionRearms) {
  struct Case {
    const char* name;
    std::string connect_unit;  // the command whose data never comes
    bool page;
  };
  // Both cases stop the same command. Its first use in a call fetches the training signal and its
  // second the page, so the hook tells them apart by the count.
  for (const Case& c : {Case{"training", "AT+FRM=96", false}, Case{"page", "AT+FRM=96", true}}) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh port, component and caller. The lists are cleared only after this
    // call because cancelling an open session can still add events. The last SetUp is matched by
    // the TearDown that gtest runs itself.
    TearDown();
    events_.clear();
    files_.clear();
    finished_ = false;
    SetUp();
    // Returning false leaves the reply to the script; true sends the text in reply instead. The
    // case is captured by value because the hook lives in caller_ and outlasts this pass of the
    // loop.
    caller_->SetHook([this, c](const std::string& unit, std::string& reply) {
      if (unit != c.connect_unit || caller_->Count(unit) != (c.page ? 2 : 1)) return false;
      // CONNECT, then (for the page) a little data, then silence.
      reply = "\r\nCONNECT\r\n" + std::string(c.page ? "some page bytes" : "");
      return true;
    });
    Class1Caller::Script s;
    s.calls = 1;
    Receive(s, false);
    ASSERT_TRUE(RunUntil([&] { return Has("error-6006"); }, 30000));
    ASSERT_TRUE(caller_->WaitFor("ATH"));
    ASSERT_TRUE(caller_->WaitFor("AT+FCLASS=1", 4));  // re-initialised for the next call
    ASSERT_TRUE(RunUntil([&] { return Has("last"); }));
    // With a page under way there is a file to close, so log 7 follows the error and the bytes
    // received so far are kept. A stall in training comes before any file, so neither accept nor a
    // log appears.
    if (c.page) {
      EXPECT_THAT(events_, ElementsAre("first", "accept", "log4", "error-6006", "log7", "last"));
      const auto pages = ReadApf(files_.at(0));
      ASSERT_EQ(pages.size(), 1u);  // the interrupted page is kept
      EXPECT_EQ(pages[0].data, "some page bytes");
    } else {
      EXPECT_THAT(events_, ElementsAre("first", "error-6006", "last"));
    }
  }
}

TEST_F(ReceiveFaxTest, TrainingDleSplitAcrossDeliveries) {
  caller_->SetHook([&](const std::string& unit, std::string& reply) {
    if (unit != "AT+FRM=96" || caller_->Count("AT+FRM=96") != 1) return false;
    // Sends the signal with only the first half of its DLE ETX. The ETX goes out in the reply
    // after the delay, so the engine must remember the pending DLE instead of counting it as
    // training data and waiting on.
    device_->Feed("\r\nCONNECT\r\n" + faxtest::Tcf(1200, 0) + std::string(1, faxtest::kDle));
    platform::DelayMs(300);  // the ETX comes in a later delivery
    reply = std::string(1, faxtest::kEtx) + "\r\nNO CARRIER\r\n";
    return true;
  });
  Class1Caller::Script s;
  Receive(s, true);
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  EXPECT_THAT(events_, ElementsAre("first", "accept", "log4", "log5", "last", "finish0"));
  // No FTT was sent: the split end neither spoiled the quality nor caused a second training.
  EXPECT_EQ(caller_->Count(FrameUnit(0x13, 0x44)), 0);
}

TEST_F(ReceiveFaxTest, CancelWhileWaitingForRings) {
  Class1Caller::Script s;
  s.calls = 0;
  Receive(s, false);
  // The third AT+FCLASS=1 is the last command before the wait for rings. The progress check after
  // it makes sure the machine has really reached that state before the cancel.
  ASSERT_TRUE(caller_->WaitFor("AT+FCLASS=1", 3));
  ASSERT_TRUE(RunUntil([&] { return fax_->FaxProgress() == fax::fpWaitingForCall; }));
  fax_->CancelSession();
  // Checked without running messages: the hang-up and the last status are done when CancelSession
  // returns, while finish is only posted and comes with the next message run.
  EXPECT_THAT(events_, ElementsAre("last"));  // no file, no log
  EXPECT_EQ(caller_->Count("ATH"), 1);
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  EXPECT_THAT(events_, ElementsAre("last", "finish-6005"));
  EXPECT_EQ(fax_->FaxProgress(), fax::fpUserAbort);
  EXPECT_FALSE(fax_->EngineRecord().FaxRecord->InSession);

  // Cancel with no session: nothing at all.
  events_.clear();
  fax_->CancelSession();
  EXPECT_TRUE(events_.empty());
}

TEST_F(ReceiveFaxTest, CancelMidPageKeepsThePageAndLogsFailFirst) {
  caller_->SetHook([&](const std::string& unit, std::string& reply) {
    if (unit != "AT+FRM=96" || caller_->Count("AT+FRM=96") != 2) return false;
    // Page data without an end mark. Eleven bytes are "half a page" in full, so the wait below
    // stops in the middle of the page with all of it received.
    reply = "\r\nCONNECT\r\nhalf a page";
    return true;
  });
  Receive(Class1Caller::Script{}, false);
  ASSERT_TRUE(RunUntil([&] { return fax_->BytesTransferred() == 11; }));
  fax_->CancelSession();
  // The failure is logged before the status display closes, and the interrupted page is closed
  // properly, so the file can be read back.
  EXPECT_THAT(events_, ElementsAre("first", "accept", "log4", "log7", "last"));
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  EXPECT_EQ(events_.back(), "finish-6005");
  const auto pages = ReadApf(files_.at(0));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].data, "half a page");
}

// The application's cancel from inside its status handler (once the call is
// stored and the engine is back to waiting) must not deadlock.
TEST_F(ReceiveFaxTest, CancelFromInsideTheStatusHandler) {
  bool stored = false;
  fax_->OnFaxLog = [&](platform::TComponent*, fax::TFaxLogCode code) {
    events_.push_back("log" + std::to_string(code));
    if (code == fax::lfaxReceiveOK) stored = true;
  };
  on_status_ = [&] {
    if (stored && fax_->FaxProgress() == fax::fpWaitingForCall) {
      // Cleared before the cancel, because CancelSession reports a last status and so comes back
      // into this handler. With the flag still set it would cancel again from within.
      stored = false;
      fax_->CancelSession();
    }
  };
  Receive(Class1Caller::Script{}, false);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntil([&] { return finished_; }, 30000));
  // Measured on the real clock, not the fast one, so a cancel that only got free through long
  // waits would be noticed.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(events_.back(), "finish-6005");
  EXPECT_EQ(CountEvent("log5"), 1);
}

TEST_F(ReceiveFaxTest, DataAndVoiceCallsAbortAndRearm) {
  struct Case {
    const char* line;
    const char* error;
  };
  for (const Case& c : {Case{"CONNECT", "error-8066"}, Case{"VCON", "error-8065"}}) {
    SCOPED_TRACE(c.line);
    TearDown();
    events_.clear();
    finished_ = false;
    SetUp();
    Class1Caller::Script s;
    // This line takes the place of RING. The call is never answered as a fax, so the error stands
    // alone, without a first or last status.
    s.incoming = c.line;
    Receive(s, false);
    ASSERT_TRUE(RunUntil([&] { return Has(c.error); }));
    ASSERT_TRUE(caller_->WaitFor("ATH"));
    ASSERT_TRUE(caller_->WaitFor("AT+FCLASS=1", 4));
    EXPECT_THAT(events_, ElementsAre(c.error));
  }
}

// "NO CARRIER" lines while waiting for rings are reported and cleared, so a
// run of them does not fill the response line and hide the RING after them.
TEST_F(ReceiveFaxTest, NoCarrierLinesDoNotHideTheRing) {
  Class1Caller::Script s;
  // Sixteen lines of 12 bytes make 192, more than the 128 characters a response line holds. The
  // RING is found only if each line is cleared once it is dealt with.
  for (int i = 0; i < 16; ++i) s.incoming += "NO CARRIER\r\n";
  s.incoming += "RING";
  Receive(s, true);
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  EXPECT_THAT(events_, ElementsAre("first", "accept", "log4", "log5", "last", "finish0"));
}

TEST_F(ReceiveFaxTest, SeveralCallsInOneSession) {
  Class1Caller::Script s;
  s.calls = 2;
  Receive(s, false);
  // Each call opens and closes the status display itself, so there is one "last" per call. The
  // second file gets a new name from the counter.
  ASSERT_TRUE(RunUntil([&] { return CountEvent("log5") == 2 && CountEvent("last") == 2; }));
  ASSERT_EQ(files_.size(), 2u);
  EXPECT_NE(files_[0], files_[1]);
  EXPECT_EQ(ReadApf(files_[1]).size(), 1u);
}

// With ConstantStatus the status display opens once when the machine first
// initialises and closes only on the cancel.
TEST_F(ReceiveFaxTest, ConstantStatusKeepsTheDisplayOpenBetweenCalls) {
  Class1Caller::Script s;
  s.calls = 2;
  fax_->SetConstantStatus(true);
  Receive(s, false);
  ASSERT_TRUE(RunUntil([&] { return CountEvent("log5") == 2; }));
  // Three commands from the start and one for the setting up after each of the two calls make
  // five, so the cancel comes when the second call is fully over.
  ASSERT_TRUE(caller_->WaitFor("AT+FCLASS=1", 5));
  fax_->CancelSession();
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  EXPECT_THAT(events_, ElementsAre("first", "accept", "log4", "log5", "accept", "log4", "log5",
                                   "last", "finish-6005"));
}

TEST_F(ReceiveFaxTest, RefusedCallIsSkipped) {
  accept_ = false;
  Receive(Class1Caller::Script{}, false);
  ASSERT_TRUE(RunUntil([&] { return Has("log6") && Has("last"); }));
  // A refusal is reported as error -6011 and log 6. Reception never starts, so there is no log 4
  // and no file name is noted.
  EXPECT_THAT(events_, ElementsAre("first", "accept", "error-6011", "log6", "last"));
  EXPECT_TRUE(files_.empty());
}

// A file that cannot be created aborts with its code; no log 7 names a file
// that does not exist.
TEST_F(ReceiveFaxTest, CreateFailureReportsNoPhantomFile) {
  // SetUp creates only "faxes", so this directory does not exist and creating the file fails after
  // the call was accepted. Log 4 belongs to a file that was opened and so is absent too.
  fax_->SetDestinationDir(dir_ + "/missing");
  Receive(Class1Caller::Script{}, false);
  ASSERT_TRUE(RunUntil([&] { return Has("last"); }));
  EXPECT_THAT(events_, ElementsAre("first", "accept", "error-3", "last"));
  ASSERT_TRUE(caller_->WaitFor("AT+FCLASS=1", 4));
}

TEST_F(ReceiveFaxTest, CheckPortErrors) {
  auto other = std::make_unique<platform::TComponent>(nullptr);
  // Its owner holds no port at this point, so the component has none to work with, and
  // BeginReceiving throws before any event is sent.
  auto* lone = new fax::TFxReceiveFax(other.get());
  EXPECT_THROW(lone->BeginReceiving(), platform::EPortNotAssigned);
  EXPECT_TRUE(events_.empty());

  auto* winsock = new platform::TFxComPort(other.get());
  lone->SetComPort(winsock);
  winsock->SetDeviceLayer(platform::dlWinsock);
  EXPECT_THROW(lone->BeginReceiving(), platform::ECannotUseWithWinSock);

  // The port is closed to change the buffer size and opened again; 4096 bytes are half the default
  // and too few.
  port_->SetOpen(false);
  port_->SetOutSize(4096);
  port_->SetOpen(true);
  EXPECT_THROW(fax_->BeginReceiving(), platform::EOutputBufferTooSmall);
  // Even though the start was refused, the record already points to the dispatcher of the reopened
  // port. No session was marked as begun.
  EXPECT_EQ(fax_->EngineRecord().FaxRecord->Dispatcher, port_->GetDispatcher());
  EXPECT_FALSE(fax_->EngineRecord().FaxRecord->InSession);
}

TEST_F(ReceiveFaxTest, DefaultsOfANewComponent) {
  auto other = std::make_unique<platform::TComponent>(nullptr);
  // Created before the fax component and under the same owner, which is how the component finds it
  // without SetComPort.
  auto* port = new platform::TFxComPort(other.get());
  auto* f = new fax::TFxReceiveFax(other.get());
  EXPECT_EQ(f->ComPort(), port);
  EXPECT_EQ(port->Baud(), 19200);
  EXPECT_EQ(port->OutSize(), 8192u);
  EXPECT_EQ(port->HWFlowOptions(), platform::hwfUseRTS | platform::hwfRequireCTS);
  EXPECT_EQ(f->FaxClass(), fax::fcDetect);
  EXPECT_EQ(f->AnswerOnRing(), 1);
  EXPECT_EQ(f->StatusInterval(), 1);
  EXPECT_EQ(f->DesiredBPS(), 9600);
  EXPECT_EQ(f->FaxFileExt(), "APF");
  EXPECT_EQ(f->FaxNamingMode(), fax::fnmByCount);
  EXPECT_FALSE(f->OneFax() || f->ConstantStatus() || f->ExitOnError() || f->DesiredECM());
  f->SetDestinationDir("faxes");
  EXPECT_EQ(f->DestinationDir(), "faxes/");
  // A separator is added to a directory name but not to an empty one, which would otherwise turn
  // into the root directory.
  f->SetDestinationDir("");
  EXPECT_EQ(f->DestinationDir(), "");
  f->SetModemInit("atz");
  EXPECT_EQ(f->ModemInit(), "ATZ");
  EXPECT_EQ(f->StatusMsg(20), "Waiting for incoming call");
}

// ---- The file each log event is about --------------------------------------

// The GUI thread answers nothing from BeginReceiving until the engine has
// hung up and cleared its file name for the next call: logs 4 and 5 then
// arrive late, in order, each with the file it is about.
TEST_F(ReceiveFaxTest, LateLogEventsCarryTheirFileName) {
  Receive(Class1Caller::Script{}, /*one_fax=*/false);
  ASSERT_TRUE(caller_->WaitFor("ATH"));
  ASSERT_TRUE(caller_->WaitFor("AT+FCLASS=1", 4));  // rfInit of the next call
  ASSERT_TRUE(RunUntil([&] { return CountEvent("log5") == 1; }));
  const std::string file = dir_ + "/faxes/FAX0001.APF";  // the unanswered query's fallback
  EXPECT_THAT(logs_, ElementsAre(Log{4, file}, Log{5, file}));
  EXPECT_EQ(ReadApf(file).size(), 1u);
}

// FaxFile inside OnFaxLog is the document's file, for log 6 empty; after
// logs 5, 6 and 7 it is empty, after log 4 it stays set.
TEST_F(ReceiveFaxTest, FaxFileInsideAndAfterEachLog) {
  struct Case {
    const char* name;
    bool accept;
    bool error_on_page;  // the modem answers the page's AT+FRM with ERROR
    std::vector<int> codes;
  };
  for (const Case& c : {Case{"complete", true, false, {4, 5}}, Case{"refused", false, false, {6}},
                        Case{"failed", true, true, {4, 7}}}) {
    SCOPED_TRACE(c.name);
    Restart();
    accept_ = c.accept;
    if (c.error_on_page) {
      caller_->SetHook([&](const std::string& unit, std::string& reply) {
        if (unit != "AT+FRM=96" || caller_->Count(unit) != 2) return false;
        reply = "\r\nERROR\r\n";
        return true;
      });
    }
    // FaxFile at the next status or error event after each log. Kept alive
    // by the handlers, which the fixture's tear-down may still call.
    auto after = std::make_shared<std::vector<std::string>>();
    auto logged = std::make_shared<bool>(false);
    on_log_ = [logged](fax::TFaxLogCode) { *logged = true; };
    on_status_ = [this, after, logged] {
      if (*logged) after->push_back(fax_->FaxFile());
      *logged = false;
    };
    fax_->OnFaxError = [this](platform::TComponent*, std::int32_t code) {
      events_.push_back("error" + std::to_string(code));
      if (on_status_) on_status_();
    };
    Receive(Class1Caller::Script{}, false);
    ASSERT_TRUE(RunUntil([&] { return Has("last"); }));
    ASSERT_EQ(logs_.size(), c.codes.size());
    std::vector<std::string> expect_after;
    for (std::size_t i = 0; i < c.codes.size(); ++i) {
      EXPECT_EQ(logs_[i].code, c.codes[i]);
      const bool names_file = c.codes[i] != fax::lfaxReceiveSkip;
      EXPECT_EQ(logs_[i].file, names_file ? dir_ + "/faxes/FAX0001.APF" : "");
      expect_after.push_back(c.codes[i] == fax::lfaxReceiveStart ? logs_[i].file : "");
    }
    EXPECT_EQ(*after, expect_after);
  }
}

// OnFaxName chooses the file; with a fixed name every fax of the session is
// kept all the same, the second under a counted name.
TEST_F(ReceiveFaxTest, OnFaxNameAndAFixedNameForEveryCall) {
  std::vector<std::string> offered;
  fax_->OnFaxName = [&](platform::TComponent*, fax::TPassString& name) {
    offered.push_back(name.str());
    name.Assign(dir_ + "/faxes/mine.apf");
  };
  Class1Caller::Script s;
  s.calls = 2;
  Receive(s, false);
  ASSERT_TRUE(RunUntil([&] { return CountEvent("log5") == 2 && CountEvent("last") == 2; }));
  EXPECT_THAT(offered, ElementsAre("", ""));  // FaxFile is empty after each call
  EXPECT_THAT(files_, ElementsAre(dir_ + "/faxes/mine.apf", dir_ + "/faxes/mine0001.apf"));
  for (const auto& f : files_) EXPECT_EQ(ReadApf(f).size(), 1u) << f;

  // fnmNone without a handler: "noname.apf", then the counted names.
  Restart();
  fax_->SetFaxNamingMode(fax::fnmNone);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  Receive(s, false);
  ASSERT_TRUE(RunUntil([&] { return CountEvent("log5") == 2 && CountEvent("last") == 2; }));
  EXPECT_THAT(files_, ElementsAre("noname.apf", "noname0001.apf"));
  EXPECT_FALSE(Has("error-80"));
  ASSERT_EQ(chdir("/"), 0);
}

// A file whose header cannot be written is removed again, also when its
// name has "\" for folder separators.
TEST_F(ReceiveFaxTest, AFileThatCouldNotBeCreatedIsRemoved) {
  std::optional<fax_test::FileSizeLimit> limit;
  fax_->OnFaxName = [&](platform::TComponent*, fax::TPassString& name) {
    name.Assign(dir_ + "\\faxes\\short.apf");
    limit.emplace(10);  // the 64-byte header is cut short
  };
  fax_->OnFaxError = [&](platform::TComponent*, std::int32_t code) {
    limit.reset();
    events_.push_back("error" + std::to_string(code));
  };
  Receive(Class1Caller::Script{}, false);
  ASSERT_TRUE(RunUntil([&] { return Has("last"); }));
  limit.reset();
  EXPECT_THAT(events_, ElementsAre("first", "accept", "error-101", "last"));
  EXPECT_NE(access((dir_ + "/faxes/short.apf").c_str(), F_OK), 0);
}

// ---- A second start, a closed port, a lost modem ---------------------------

// BeginReceiving while a session runs does nothing: neither repeated while
// it waits for rings (each start took five triggers, the thirteenth failed)
// nor in the middle of a call (it reset the machine and closed the file
// without a log). A session after it starts as usual.
TEST_F(ReceiveFaxTest, BeginReceivingDuringASessionDoesNothing) {
  Class1Caller::Script s;
  s.calls = 0;
  Receive(s, /*one_fax=*/true);
  ASSERT_TRUE(RunUntil([&] { return fax_->FaxProgress() == fax::fpWaitingForCall; }));
  const std::size_t units = caller_->Units().size();
  for (int i = 0; i < 15; ++i) fax_->BeginReceiving();
  EXPECT_EQ(caller_->Units().size(), units);  // no preparation was sent
  fax_->OnFaxAccept = [&](platform::TComponent*, bool&) {
    events_.push_back("accept");
    fax_->BeginReceiving();
  };
  caller_->Feed("\r\nRING\r\n");
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  EXPECT_THAT(events_, ElementsAre("first", "accept", "log4", "log5", "last", "finish0"));
  EXPECT_EQ(ReadApf(files_.at(0)).size(), 1u);

  events_.clear();
  finished_ = false;
  s.calls = 1;
  Receive(s, true);
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  EXPECT_THAT(events_, ElementsAre("first", "accept", "log4", "log5", "last", "finish0"));
}

// Closing the port under a running session ends it at once without the
// hang-up: log 7 for an open file, Last, finish -3001; afterwards the
// component uses no trace of the closed port, and a new port works.
TEST_F(ReceiveFaxTest, ClosingThePortEndsTheSession) {
  struct Case {
    const char* name;
    bool mid_page;       // close while page data comes in
    bool from_log4;      // close inside the handler of log 4
    std::vector<std::string> events;
  };
  for (const Case& c : {
           Case{"waiting for rings", false, false, {"last", "finish-3001"}},
           Case{"mid page", true, false,
                {"first", "accept", "log4", "log7", "last", "finish-3001"}},
           Case{"inside OnFaxLog", false, true,
                {"first", "accept", "log4", "log7", "last", "finish-3001"}},
       }) {
    SCOPED_TRACE(c.name);
    Restart();
    Class1Caller::Script s;
    s.calls = c.mid_page || c.from_log4 ? 1 : 0;
    if (c.mid_page) {
      caller_->SetHook([&](const std::string& unit, std::string& reply) {
        if (unit != "AT+FRM=96" || caller_->Count(unit) != 2) return false;
        reply = "\r\nCONNECT\r\nhalf a page";
        return true;
      });
    }
    if (c.from_log4) {
      on_log_ = [&](fax::TFaxLogCode code) {
        if (code == fax::lfaxReceiveStart) port_->SetOpen(false);
      };
    }
    Receive(s, false);
    if (c.mid_page) {
      ASSERT_TRUE(RunUntil([&] { return fax_->BytesTransferred() == 11; }));
    } else if (!c.from_log4) {
      ASSERT_TRUE(RunUntil([&] { return fax_->FaxProgress() == fax::fpWaitingForCall; }));
    }
    if (!c.from_log4) port_->SetOpen(false);
    ASSERT_TRUE(RunUntil([&] { return finished_; }));
    EXPECT_EQ(events_, c.events);
    EXPECT_EQ(caller_->Count("+++"), 0);
    EXPECT_EQ(fax_->LastFaxError(), fax::kErrPortNotOpen);
    if (c.mid_page) {
      EXPECT_EQ(ReadApf(files_.at(0)).at(0).data, "half a page");
    }
    // Nothing of the closed port is used any more.
    fax_->CancelSession();
    fax_->SetInitBaud(9600);
    fax_->SetInitBaud(0);
    EXPECT_EQ(events_, c.events);
  }
  events_.clear();
  finished_ = false;
  on_log_ = nullptr;
  Reconnect();
  Receive(Class1Caller::Script{}, true);
  ASSERT_TRUE(RunUntil([&] { return finished_; }));
  EXPECT_THAT(events_, ElementsAre("first", "accept", "log4", "log5", "last", "finish0"));
}

// A modem that goes away ends the session with -3007, whatever it was
// doing: the owner hears it at once instead of after a time-out, and no
// hang-up is tried on a line that is gone.
TEST_F(ReceiveFaxTest, AModemThatGoesAwayEndsTheSession) {
  struct Case {
    const char* name;
    bool mid_page;
    std::vector<std::string> events;
  };
  for (const Case& c : {
           Case{"waiting for rings", false, {"error-3007", "last", "finish-3007"}},
           Case{"mid page", true,
                {"first", "accept", "log4", "error-3007", "log7", "last", "finish-3007"}},
       }) {
    SCOPED_TRACE(c.name);
    Restart();
    Class1Caller::Script s;
    s.calls = c.mid_page ? 1 : 0;
    if (c.mid_page) {
      caller_->SetHook([&](const std::string& unit, std::string& reply) {
        if (unit != "AT+FRM=96" || caller_->Count(unit) != 2) return false;
        reply = "\r\nCONNECT\r\nhalf a page";
        return true;
      });
      Receive(s, false);
      ASSERT_TRUE(RunUntil([&] { return fax_->BytesTransferred() == 11; }));
    } else {
      Receive(s, false);
      ASSERT_TRUE(RunUntil([&] { return fax_->FaxProgress() == fax::fpWaitingForCall; }));
    }
    device_->Unplug();
    ASSERT_TRUE(RunUntil([&] { return finished_; }));
    EXPECT_EQ(events_, c.events);
    EXPECT_EQ(caller_->Count("+++"), 0);
    if (c.mid_page) {
      EXPECT_EQ(ReadApf(files_.at(0)).at(0).data, "half a page");
    }
  }
}

// ---- Failures in the middle of a call ----------------------------------------

// The caller sends no frames after DIS: each collection time-out retries
// with "AT", "AT+FTH=3", CSI and DIS; the fourth ends the call with -6006.
TEST_F(ReceiveFaxTest, FrameCollectionRetriesThreeTimes) {
  caller_->SetHook([&](const std::string& unit, std::string& reply) {
    if (unit != "AT+FRH=3") return false;
    reply.clear();  // silence
    return true;
  });
  Receive(Class1Caller::Script{}, false);
  ASSERT_TRUE(RunUntil([&] { return Has("last"); }, 60000));
  EXPECT_THAT(events_, ElementsAre("first", "error-6006", "last"));
  EXPECT_EQ(caller_->Count("AT"), 3);
  EXPECT_EQ(caller_->Count("AT+FRH=3"), 4);
  const std::string dis{static_cast<char>(0xFF), 0x13, static_cast<char>(0x80), 0x00, 0x4E,
                        static_cast<char>(0xF9), 0x00, faxtest::kDle, faxtest::kEtx};
  EXPECT_EQ(caller_->Count(dis), 4);
  ASSERT_TRUE(caller_->WaitFor("ATH"));
}

// "ERROR" from the modem and a DCN from the caller in the middle of a call,
// and a write that fails on a full disk: the call is aborted with the code,
// the file closed with the pages it holds and logged with 7, the line hung
// up, and the session goes on to the next call.
TEST_F(ReceiveFaxTest, FailuresInTheMiddleOfACall) {
  struct Case {
    const char* name;
    std::string unit;  // the command whose answer is replaced
    int count;         // at its count-th time
    std::string reply;
    bool full_disk;    // the page data cannot be written
    const char* error;
    std::size_t pages;  // pages in the closed file
  };
  const std::string dcn = faxtest::Frame(faxtest::kDcn, "", true);
  for (const Case& c : {
           Case{"ERROR for the page carrier", "AT+FRM=96", 2, "\r\nERROR\r\n", false, "error-8061", 0},
           Case{"DCN for the post-page command", "AT+FRH=3", 3, dcn, false, "error-6005", 1},
           Case{"full disk", "", 0, "", true, "error-160", 1},
       }) {
    SCOPED_TRACE(c.name);
    Restart();
    if (!c.unit.empty()) {
      caller_->SetHook([&](const std::string& unit, std::string& reply) {
        if (unit != c.unit || caller_->Count(unit) != c.count) return false;
        reply = c.reply;
        return true;
      });
    }
    std::optional<fax_test::FileSizeLimit> limit;
    if (c.full_disk) {
      on_log_ = [&](fax::TFaxLogCode code) {
        if (code == fax::lfaxReceiveStart) limit.emplace(64 + 16 + 5);
      };
      fax_->OnFaxError = [&](platform::TComponent*, std::int32_t code) {
        limit.reset();
        events_.push_back("error" + std::to_string(code));
      };
    }
    Receive(Class1Caller::Script{}, false);
    ASSERT_TRUE(RunUntil([&] { return Has("last"); }));
    limit.reset();
    EXPECT_THAT(events_, ElementsAre("first", "accept", "log4", c.error, "log7", "last"));
    EXPECT_EQ(ReadApf(files_.at(0)).size(), c.pages);
    ASSERT_TRUE(caller_->WaitFor("ATH"));
    ASSERT_TRUE(caller_->WaitFor("AT+FCLASS=1", 4));  // re-initialised for the next call
  }
}

TEST_F(ReceiveFaxTest, PrepareModemForReceiveRaisesTheInitError) {
  caller_->SetHook([&](const std::string& unit, std::string& reply) {
    if (unit != "ATE0Q0V1X4S0=0S2=43") return false;
    reply = "\r\nERROR\r\n";
    return true;
  });
  try {
    fax_->PrepareModemForReceive();
    ADD_FAILURE() << "no exception";
  } catch (const platform::EFaxInitError& e) {
    EXPECT_EQ(e.ErrorCode(), fax::kErrModemInit);
    EXPECT_STREQ(e.what(), "Error while initializing modem");
  }
  EXPECT_THAT(events_, ElementsAre("error-8063"));
  EXPECT_EQ(caller_->Count("AT+FCLASS=1"), 0);

  // While a session runs it does nothing at all.
  caller_->SetHook(nullptr);
  Class1Caller::Script s;
  s.calls = 0;
  Receive(s, false);
  ASSERT_TRUE(RunUntil([&] { return fax_->FaxProgress() == fax::fpWaitingForCall; }));
  const std::size_t units = caller_->Units().size();
  fax_->PrepareModemForReceive();
  EXPECT_EQ(caller_->Units().size(), units);
}

}  // namespace

// The fax status window driven by real receive sessions on the engine's
// scripted Class 1 modem and caller: opened, refreshed and closed by the
// session, kept open with ConstantStatus, and its Cancel ending the call.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "faxui/fax_status.h"
#include "platform/core/message_loop.h"
#include "platform/ui/forms.h"
#include "platform/ui/grab.h"
#include "tests/faxui/fax_pages.h"
#include "tests/faxui/receive_rig.h"
#include "tests/support/scratch_dir.h"
#include "tests/ui/ui_test_app.h"

namespace faxui {
namespace {

using namespace faxui_test;
using faxtest::Class1Caller;

// Holds the caller's thread until the test opens it (or a time-out).
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait(std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, most, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class FaxStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::App(); }
  void TearDown() override {
    gate_.Open();
    rig_.reset();
  }

  // A rig with a status window made before the fax component, so that the
  // component finds and attaches it.
  void MakeRig(double clock_scale) {
    rig_ = std::make_unique<ReceiveRig>(dir_.path(), clock_scale);
    status_ = new TFxFaxStatus(&rig_->Owner());
    status_->SetCaption("Fax Status");
    fax_ = &rig_->Fax();
    rig_->on_status = [this](bool first, bool last) {
      const bool shown = status_->Window().Showing();
      if (first) brackets_.push_back(shown ? "first: shown" : "first: hidden");
      if (last) brackets_.push_back(shown ? "last: shown" : "last: hidden");
      if (!first && !last && shown && !status_->Value("Page").empty()) refreshed_in_call_ = true;
    };
  }

  // Two fine pages from "+1 555 0100" at 9600 bit/s.
  static Class1Caller::Script TwoPages() {
    Class1Caller::Script s;
    s.pages = CallerPages({SamplePage(1, true), SamplePage(2, true)});
    return s;
  }

  // Makes the caller stop at its second page: `hold` decides how (true:
  // answer after `gate` opens; false: never answer).
  void StopBeforePageTwo(bool hold) {
    rig_->Caller().SetHook([this, hold](const std::string& unit, std::string& reply) {
      if (unit != "AT+FRM=96" || ++page_requests_ != 3) return false;  // training, page 1, page 2
      if (hold) {
        gate_.Wait(std::chrono::seconds(8));
        return false;
      }
      reply.clear();
      return true;
    });
  }

  bool RunUntil(const std::function<bool()>& done, int ms = 30000) {
    return platform::RunMessagesUntil(done, std::chrono::milliseconds(ms));
  }

  test_support::ScratchDir dir_{"faxui_status"};
  Gate gate_;
  std::unique_ptr<ReceiveRig> rig_;
  TFxFaxStatus* status_ = nullptr;
  fax::TFxReceiveFax* fax_ = nullptr;
  std::vector<std::string> brackets_;
  bool refreshed_in_call_ = false;
  int page_requests_ = 0;  // caller's thread only
};

TEST_F(FaxStatusTest, SessionOpensRefreshesAndClosesTheWindow) {
  MakeRig(1.0);  // real time: the status reports come every second
  ASSERT_EQ(fax_->StatusDisplay(), status_);
  ASSERT_EQ(status_->Fax(), fax_);
  EXPECT_FALSE(status_->Window().Showing());
  StopBeforePageTwo(/*hold=*/true);
  rig_->Begin(TwoPages(), /*one_fax=*/true);

  ASSERT_TRUE(RunUntil([&] { return refreshed_in_call_; }));
  EXPECT_TRUE(platform::GrabToPng(status_->Window(), ArtifactPath("fax_status_call.png")));
  EXPECT_EQ(status_->Window().Caption(), "Fax Status");
  EXPECT_EQ(status_->Value("Station"), "+1 555 0100");
  EXPECT_EQ(status_->Value("Rate"), "9600 bps");
  EXPECT_EQ(status_->Value("Resolution"), "Fine");
  EXPECT_EQ(status_->Value("Width"), "1728 pixels");
  EXPECT_TRUE(std::regex_match(status_->Value("Page"), std::regex("[12]"))) << status_->Value("Page");
  EXPECT_TRUE(std::regex_match(status_->Value("Bytes"), std::regex("[0-9]+"))) << status_->Value("Bytes");
  EXPECT_EQ(status_->Value("Status"), fax_->StatusMsg(fax_->FaxProgress()));
  EXPECT_FALSE(status_->Value("Status").empty());
  EXPECT_TRUE(std::regex_match(status_->Value("Elapsed"), std::regex("[0-9]+:[0-5][0-9]")));
  gate_.Open();

  ASSERT_TRUE(rig_->WaitFinished());
  EXPECT_EQ(rig_->FinishCode(), 0);
  EXPECT_EQ(brackets_, (std::vector<std::string>{"first: shown", "last: hidden"}));
  EXPECT_FALSE(status_->Window().Showing());
  EXPECT_EQ(rig_->Files().size(), 1u);
}

TEST_F(FaxStatusTest, CancelEndsTheSessionWithCancelRequested) {
  MakeRig(1.0);
  StopBeforePageTwo(/*hold=*/false);  // the caller falls silent
  rig_->Begin(TwoPages(), true);
  ASSERT_TRUE(RunUntil([&] { return refreshed_in_call_; }));

  status_->ClickCancel();
  ASSERT_TRUE(rig_->WaitFinished());
  EXPECT_EQ(rig_->FinishCode(), -6005);
  EXPECT_EQ(fax_->LastFaxError(), -6005);
  EXPECT_FALSE(status_->Window().Showing());
  EXPECT_EQ(brackets_, (std::vector<std::string>{"first: shown", "last: hidden"}));
  EXPECT_EQ(rig_->Files().size(), 1u);  // the open file was closed as failed
}

TEST_F(FaxStatusTest, ConstantStatusKeepsTheWindowOpenBetweenCalls) {
  MakeRig(10.0);
  fax_->SetConstantStatus(true);
  Class1Caller::Script s;
  s.pages = CallerPages({SamplePage(1, false)});
  rig_->Begin(s, /*one_fax=*/false);
  ASSERT_TRUE(RunUntil([&] { return status_->Window().Showing(); }));  // already before the ring
  ASSERT_TRUE(RunUntil([&] { return rig_->Files().size() == 1 && fax_->FaxProgress() == 20; }));
  EXPECT_TRUE(status_->Window().Showing());  // back to waiting, still open
  EXPECT_EQ(brackets_, std::vector<std::string>{"first: shown"});

  status_->ClickCancel();
  ASSERT_TRUE(rig_->WaitFinished());
  EXPECT_FALSE(status_->Window().Showing());
  EXPECT_EQ(brackets_, (std::vector<std::string>{"first: shown", "last: hidden"}));
}

}  // namespace
}  // namespace faxui

// The rig of the capture-and-forward tests: the program's real windows in
// this process under the offscreen platform, in a scratch settings folder
// and a scratch data folder (the current folder, with faxes/ in it); the
// fax line simulator's answering modem named as a line in modems.conf; the
// SMTP test server on 127.0.0.1; a dial-up layer of the always-connected
// entry and a scripted fake; the application's clock replaceable. Tests
// drive the program through its controls and read back what it wrote: the
// record files through zdbdump, the mails as the server stored them, the
// fax files through the codec.
#pragma once

#include "tests/support/local_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/zylo_main.h"
#include "platform/services/always_connected_backend.h"
#include "platform/services/dialup.h"
#include "platform/services/fake_dialup_backend.h"
#include "tests/smtp/test_smtp_server.h"
#include "tests/support/scratch_dir.h"
#include "tests/ui/ui_test_app.h"
#include "tools/faxsim/fax_pages.h"
#include "tools/faxsim/faxsim_launcher.h"

namespace zylo::cycle_test {

using test_support::LocalTime;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The name under which the simulator's answering modem is listed.
inline constexpr const char* kSimulatorLine = "Fax simulator";
inline constexpr const char* kMailbox = "faxes@example.com";

// One item of a record file (admin items left out), as zdbdump reads it.
struct Record {
  std::string key;
  std::string bytes;
  bool operator==(const Record&) const = default;
};
void PrintTo(const Record& r, std::ostream* os);

// The record bytes of the layouts the program writes: each field a 32-bit
// little-endian length and its bytes; a text with its NUL, a check box as a
// 32-bit state.
// Runs `body` in a child forked from this process, which exits with
// `body`'s result (or ends earlier by itself); returns the child's exit
// code, -1 when it did not exit normally (killed) or not within six
// minutes (then it is killed). Fork before any Qt object exists, so that
// the child can make its own.
int InChild(const std::function<int()>& body);

std::string RecordBytes(const std::vector<std::string>& fields);
std::string Text(const std::string& text);
std::string Check(bool checked);
// The fields of a record's bytes (texts without their NUL, check boxes as
// "0"/"1"); empty when the bytes do not parse.
std::vector<std::string> Fields(const std::string& bytes, const std::vector<bool>& is_check);

// The fields of the three layouts, by file.
std::vector<std::string> SendQueueFields(const Record& r);  // file, status, added
std::vector<std::string> IncomingFields(const Record& r);   // time, error, message, file, is fax
std::vector<std::string> OutgoingFields(const Record& r);   // time, message, error, status, sent, file

// One mail as the server stored it.
struct Mail {
  std::string helo, mail_from;
  std::vector<std::string> rcpt_tos;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::vector<std::string> defects;
  std::string text;                      // the text part, decoded
  std::vector<std::string> file_names;   // the attachments' names, in order
  std::vector<std::string> attachments;  // their decoded bytes
  std::string Header(const std::string& name) const;
  std::vector<std::string> TextLines() const;  // split at CR LF
};


// The pages of an APF file decoded through the codec (1 = black), each
// padded white on the right to `width` (the codec's page bitmaps end at the
// rightmost black pixel of the page, rounded up to 16), and the document
// the simulator sent, read from its TIFF file.
std::vector<faxsim::Bitmap> DecodeApfPages(const std::string& file, int width);
std::vector<faxsim::Bitmap> SentPages(const std::string& tiff);

// Writes an APF file of `pages` small pages whose header names `sender`
// (cut to 20 characters, blank padded as the engine writes it).
void WriteApfFile(const std::string& path, const std::string& sender, int pages = 1);

std::string ReadFile(const std::string& path);

class CycleRig {
 public:
  // Makes the folders and the dial-up layer and enters the data folder;
  // the Qt application object is made only when the program starts.
  CycleRig();
  // Ends the program (as StopProgram) and leaves the folders.
  ~CycleRig();
  CycleRig(const CycleRig&) = delete;
  CycleRig& operator=(const CycleRig&) = delete;

  // ---- the program ----
  // Creates the program's windows as the program does at start (the queue
  // of an earlier run restored) and fills the settings fields: mailbox,
  // mail host (the test server, when started), modem line, dial-up entry.
  TForm1& StartProgram();
  // Ends capture and any run, waits for the engine to be idle, destroys the
  // windows (record files saved and closed) as the end of the program does.
  void StopProgram();
  TForm1& Form() { return *Form1; }

  // The settings fields as the user fills them; StartProgram puts them in
  // (ApplySettings again after a change while the program runs).
  std::string mailbox = kMailbox;
  std::string modem_line = kSimulatorLine;
  std::string entry = platform::kAlwaysConnectedEntry;
  std::string user = "fax";
  std::string password = "secret";
  bool forward = true;
  void ApplySettings();
  void ClickBegin();
  void ClickEnd();

  // Runs the message loop until `done` or `timeout`; returns done().
  bool WaitUntil(const std::function<bool()>& done, milliseconds timeout = milliseconds(120000));
  // Waits until the status box's second line is `line`.
  bool WaitForStatus(const std::string& line, milliseconds timeout = milliseconds(120000));
  std::vector<std::string> Status() const;

  // Every step of the road reported so far (TForm1::OnCycleStep), with its
  // time; the steps of one kind counted, and the time of the last.
  struct Step {
    TForm1::CycleStep step;
    Clock::time_point at;
  };
  const std::vector<Step>& Steps() const { return steps_; }
  int Count(TForm1::CycleStep step) const;
  std::optional<Clock::time_point> Last(TForm1::CycleStep step) const;
  // Called after each step is noted (the GUI thread, inside the program).
  std::function<void(TForm1::CycleStep)> on_step;

  // From now on notes every log code the engine reports and how long the
  // program's handler of the log event takes for a received fax.
  void WatchFaxLog();
  std::vector<fax::TFaxLogCode> log_codes;
  std::vector<std::chrono::microseconds> log_times;

  // ---- the fax line ----
  // Starts the simulator with its answering modem listed as kSimulatorLine.
  faxsim::Launcher& StartSimulator(faxsim::LaunchOptions options);
  faxsim::Launcher& Simulator() { return *simulator_; }
  // The device path of the simulator's answering modem (what a direct
  // port is opened on).
  std::string ModemLink() const { return config_.File("faxmodem"); }
  std::string SimulatorLog() const;
  // The document the simulator's sender sends (its TIFF file).
  std::string SentDocument() const { return data_.File("sent.tif"); }

  // ---- the mail server ----
  // `size_limit` above 0: messages of more octets are refused with 552.
  smtp_test::TestSmtpServer& StartSmtpServer(const std::vector<std::string>& rules = {}, int line_limit = 0,
                                             int size_limit = 0);
  std::string SmtpHost() const { return smtp_ ? smtp_->host_port() : smtp_host_; }
  void SetSmtpHost(const std::string& host) { smtp_host_ = host; }
  int MailCount() const;
  Mail ReadMail(int n);
  std::string Transcript(int connection) const;

  // ---- the dial-up layer ----
  platform::FakeDialUpBackend& FakeDialUp() { return *fake_dialup_; }

  // ---- the application's clock ----
  // From now on AppNow() gives `when` until changed again.
  void SetNow(std::chrono::system_clock::time_point when);

  // ---- the files ----
  std::string DataPath(const std::string& name) const { return data_.File(name); }
  // The record files' items in key order (admin items left out).
  std::vector<Record> Records(const std::string& file) const;
  // A file of the data folder, as bytes.
  std::string RawFile(const std::string& file) const { return ReadFile(DataPath(file)); }

  // Puts faxes into the send queue as an earlier run of the program left
  // them: each file written (an APF file naming its sender) and logged by
  // that run into "vIn.zdb" and "sque.zdb" under the name given ("\" as a
  // separator allowed); the program is not running afterwards. Returns the
  // names, as logged.
  std::vector<std::string> SeedQueue(const std::vector<std::pair<std::string, std::string>>& files_and_senders);

 private:
  void NoteStep(TForm1::CycleStep step);

  test_support::ScratchDir config_{"zylo-cycle-config", "ZYLO_KEEP"};
  test_support::ScratchDir data_{"zylo-cycle-data", "ZYLO_KEEP"};
  test_support::ScratchDir mail_store_{"zylo-cycle-mail", "ZYLO_KEEP"};
  test_support::ScratchDir parsed_{"zylo-cycle-parsed"};
  // What the rig replaced, put back when it goes (rigs may nest).
  std::string previous_folder_;
  std::string previous_config_;
  platform::DialUpLayer* previous_layer_ = nullptr;
  platform::FakeDialUpBackend* fake_dialup_ = nullptr;
  std::unique_ptr<platform::DialUpLayer> layer_;
  std::unique_ptr<smtp_test::TestSmtpServer> smtp_;
  std::string smtp_host_;
  std::unique_ptr<faxsim::Launcher> simulator_;
  std::vector<Step> steps_;
  bool running_ = false;
  bool clock_set_ = false;
  std::chrono::system_clock::time_point now_;
};

// A GoogleTest fixture holding a rig and a scripted dialog service (every
// message box the program would show is noted in `dialogs_.shown`).
class CycleTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::App(); }
  void TearDown() override { rig_.StopProgram(); }

  CycleRig rig_;
  platform::testing::ScriptedDialogs dialogs_;
};

}  // namespace zylo::cycle_test

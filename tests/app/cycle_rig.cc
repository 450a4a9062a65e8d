/*
 * Runs the program's real windows against a simulated fax line and a test mail server, then reads
 * back what a cycle left on disk. The constructor redirects the settings folder, the working
 * folder and the dial-up layer, all process-wide, and the destructor restores them once the
 * windows are gone. StartProgram creates the windows and fills in the settings, and the waiting
 * methods run the message loop so that the cycle can advance. Tests then compare the record files,
 * the stored mails and the decoded fax pages with what was sent. The windows are reached through
 * globals such as Form1, so methods that use them need a running program.
 */
#include "tests/app/cycle_rig.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/fax_view.h"
#include "app/help.h"
#include "app/inlogs.h"
#include "app/outlogs.h"
#include "app/program.h"
#include "app/sque.h"
#include "app/date_time_text.h"
#include "faxcodec/fax_unpacker.h"
#include "platform/core/message_loop.h"
#include "platform/services/always_connected_backend.h"
#include "platform/services/config_folder.h"
#include "tests/faxcodec/apf_fixture.h"
#include "tests/support/built_tool.h"

namespace zylo::cycle_test {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no failure, which lets a test poll for a
// file that does not exist yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest finds this by argument lookup and uses it in failure messages; PrintToString escapes
// the binary bytes.
void PrintTo(const Record& r, std::ostream* os) {
  *os << "{" << r.key << ": " << ::testing::PrintToString(r.bytes) << "}";
}

namespace {

// Lowest byte first: 300 becomes 2C 01 00 00.
std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// The caller must make sure that four bytes follow `at`. Going from the highest byte down, 2C 01
// 00 00 gives 0, 0, 1 and then 1 * 256 + 44 = 300. The cast to an unsigned byte keeps values from
// 0x80 up from spreading their sign into the result.
std::uint32_t ReadLe32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// Two digits make one byte, so "0aff" gives two bytes; a single digit left at the end is ignored.
// std::stoi throws when a pair does not start with a hex digit.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A value that is missing or not a string becomes an empty string.
std::string S(const QJsonValue& v) { return v.toString().toStdString(); }

}  // namespace

// The length counts the closing zero byte: "Q" is stored as 02 00 00 00 51 00, and an empty text
// still takes five bytes.
std::string Text(const std::string& text) {
  const std::string bytes = text + std::string(1, '\0');
  return Le32(static_cast<std::uint32_t>(bytes.size())) + bytes;
}
// A check box is a field of four bytes, so true gives 04 00 00 00 01 00 00 00.
std::string Check(bool checked) { return Le32(4) + Le32(checked ? 1 : 0); }
// Fields are simply joined, with no count and no type marks. Fields can therefore take a record
// apart only when it is told the kind of each field.
std::string RecordBytes(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) out += f;
  return out;
}

// Splits a record strictly: each field must fit, a check must be four bytes long, a text must end
// in a zero byte, and nothing may be left over. Any breach gives an empty list, so a comparison
// with expected fields fails and an at() on the result throws. Checks come back as decimal text,
// "0" or "1" for those that Check writes.
std::vector<std::string> Fields(const std::string& bytes, const std::vector<bool>& is_check) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (bool check : is_check) {
    if (at + 4 > bytes.size()) return {};
    const std::uint32_t n = ReadLe32(bytes, at);
    at += 4;
    if (at + n > bytes.size()) return {};
    const std::string f = bytes.substr(at, n);
    at += n;
    if (check) {
      if (n != 4) return {};
      out.push_back(std::to_string(ReadLe32(f, 0)));
    } else {
      if (f.empty() || f.back() != '\0') return {};
      out.push_back(f.substr(0, f.size() - 1));
    }
  }
  // Bytes after the last field mean that the record has another layout than the one asked for.
  if (at != bytes.size()) return {};
  return out;
}

std::vector<std::string> SendQueueFields(const Record& r) { return Fields(r.bytes, {false, false, false}); }
// The flags give the layout in stored order: text, check, text, text, check.
std::vector<std::string> IncomingFields(const Record& r) {
  return Fields(r.bytes, {false, true, false, false, true});
}
std::vector<std::string> OutgoingFields(const Record& r) {
  return Fields(r.bytes, {false, false, true, false, false, false});
}

// The first match wins and the name is compared with its case. An absent header and an empty one
// both give an empty string.
std::string Mail::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return "";
}

// Empty lines inside the text are kept, but a break at the very end adds no further line. A bare
// line feed ends a line only once no CRLF follows; before that it stays inside the line.
std::vector<std::string> Mail::TextLines() const {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

// Turns the stored fax into the simulator's bitmap form, so that it can be compared with the pages
// sent.
std::vector<faxsim::Bitmap> DecodeApfPages(const std::string& file, int width) {
  faxcodec::TFxFaxUnpacker unpacker;
  unpacker.SetOptions(0);
  // Without this the rows could be scaled and would no longer match the sent ones one to one.
  unpacker.SetAutoScaleMode(faxcodec::TAutoScaleMode::asNone);
  unpacker.SetInFileName(file);
  std::vector<faxsim::Bitmap> pages;
  const std::uint16_t count = unpacker.PageCount();
  for (std::uint32_t p = 1; p <= count; ++p) {
    const faxcodec::MonoBitmap bitmap = unpacker.CreatePageBitmap(p);
    faxsim::Bitmap page;
    // A page narrower than `width` is padded on the right. The added columns stay white, because
    // resize clears the bits and a set bit is black here.
    page.width = std::max(width, static_cast<int>(bitmap.width()));
    page.height = static_cast<int>(bitmap.height());
    page.bits.resize(static_cast<std::size_t>(page.stride()) * static_cast<std::size_t>(page.height));
    for (int y = 0; y < page.height; ++y) {
      const std::uint8_t* row = bitmap.Row(static_cast<std::uint32_t>(y));
      for (int x = 0; x < static_cast<int>(bitmap.width()); ++x) {
        // The codec's page bitmaps are inverted: a 0 bit is black.
        const bool black = ((row[x / 8] >> (7 - x % 8)) & 1) == 0;
        // The leftmost pixel is the highest bit: x = 10 falls into byte 1 with the mask 0x80 >> 2
        // = 0x20.
        if (black) page.bits[static_cast<std::size_t>(y * page.stride() + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

std::vector<faxsim::Bitmap> SentPages(const std::string& tiff) {
  std::vector<faxsim::Bitmap> pages;
  std::string error;
  // A failed read is reported, yet the pages read so far are returned, so a comparison after it
  // may fail as well.
  EXPECT_TRUE(faxsim::ReadTiff(tiff, &pages, &error)) << error;
  return pages;
}

void WriteApfFile(const std::string& path, const std::string& sender, int pages) {
  std::vector<faxcodec_test::Page> apf_pages;
  for (int p = 1; p <= pages; ++p) {
    // A short page: a black bar whose width tells the page, then white.
    std::vector<std::vector<std::uint32_t>> lines;
    // The three run lengths add up to 1728 for each page: page 1 is 100, 10, 1618 and page 2 is
    // 100, 20, 1608. The last run is unsigned, so the page number has to stay at 162 or below.
    for (int y = 0; y < 40; ++y) lines.push_back({100, static_cast<std::uint32_t>(10 * p), 1628u - 10u * static_cast<std::uint32_t>(p)});
    apf_pages.push_back({faxcodec_test::EncodePage(lines), faxcodec::pfFineResolution});
  }
  // Longer senders are cut to 20 characters and shorter ones filled up: an identifier of 11
  // characters gets 9 blanks.
  std::string id = sender.substr(0, 20);
  id.resize(20, ' ');  // the engine pads the identifier with blanks
  const faxcodec_test::Bytes image = faxcodec_test::ApfImage(apf_pages, -1, id);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// ---- the rig ----

CycleRig::CycleRig() {
  previous_config_ = platform::ConfigFolder();
  platform::SetConfigFolder(config_.path());
  previous_folder_ = fs::current_path().string();
  fs::current_path(data_.path());
  ::mkdir(data_.File("faxes").c_str(), 0700);
  auto fake = std::make_unique<platform::FakeDialUpBackend>();
  fake_dialup_ = fake.get();
  std::vector<std::unique_ptr<platform::DialUpBackend>> backends;
  backends.push_back(std::make_unique<platform::AlwaysConnectedBackend>());
  backends.push_back(std::move(fake));
  layer_ = std::make_unique<platform::DialUpLayer>(std::move(backends));
  previous_layer_ = platform::SetDialUpLayer(layer_.get());
}

// The windows go first, since they still use the clock, the modem line and the layer. The
// application clock holds `this` and must not outlive the rig. The previous layer is installed
// before this one is destroyed, and the working folder is left before the scratch folders go.
CycleRig::~CycleRig() {
  StopProgram();
  if (clock_set_) SetAppClock(nullptr);
  if (simulator_) simulator_->Stop();
  platform::SetDialUpLayer(previous_layer_);
  layer_.reset();
  fs::current_path(previous_folder_);
  platform::SetConfigFolder(previous_config_);
}

// Fills the fields of the window directly and does not press Save, so nothing is written to the
// settings by this.
void CycleRig::ApplySettings() {
  TForm1& f = Form();
  f.edEMailAddress->SetText(mailbox);
  f.edSMTP->SetText(SmtpHost());
  f.cbModem->SetText(modem_line);
  f.EntryNameComboBox->SetText(entry);
  f.edUserName->SetText(user);
  f.edPassword->SetText(password);
  f.rbToEmail->SetChecked(forward);
}

// Opens the windows but does not begin the capture; that is left to ClickBegin. Values such as
// modem_line or forward must be set before this call, because ApplySettings copies them once.
TForm1& CycleRig::StartProgram() {
  platform::TApplication& app = platform::testing::App();
  CreateProgramWindows(app);
  running_ = true;
  Form1->OnCycleStep = [this](TForm1::CycleStep step) { NoteStep(step); };
  ApplySettings();
  return *Form1;
}

// Does nothing when no program runs, so the destructor can call it after a test or SeedQueue
// already has.
void CycleRig::StopProgram() {
  if (!running_) return;
  TForm1& f = Form();
  // Capture ended by the user, and whatever run is under way left to end,
  // so that no engine or mail callback is left pending on the windows.
  if (f.BitBtnEndFax->Enabled()) f.BitBtnEndFax->Click();
  // Waits for at most a minute. The result is not used, so the windows are taken down even if a
  // session is still open by then.
  WaitUntil([&] { return !f.FxReceiveFax1->EngineRecord().FaxRecord->InSession && !f.ForwardingRunActive(); },
            milliseconds(60000));
  // With the timer off, running the remaining messages below cannot start another step of the
  // cycle.
  f.Timer1->SetEnabled(false);
  platform::ProcessMessages();
  f.OnCycleStep = nullptr;
  // The end of the program: the windows destroyed, last made first.
  for (platform::TForm* w : std::vector<platform::TForm*>{ViewForm, frmHelp, FrmSQue, VOutCalls, vIncoming, Form1})
    delete w;
  // The globals are cleared so that nothing finds a deleted window through them and a later
  // StartProgram begins afresh.
  ViewForm = nullptr;
  frmHelp = nullptr;
  FrmSQue = nullptr;
  VOutCalls = nullptr;
  vIncoming = nullptr;
  Form1 = nullptr;
  // The application object outlives the windows, so a handler left on it could call into one that
  // is gone.
  platform::testing::App().OnException = nullptr;
  running_ = false;
}

// Puts a recorder around the program's own handler, which still does the logging. It needs a
// running program and has to be called again after a restart; calling it twice for one program
// would record each code twice.
void CycleRig::WatchFaxLog() {
  auto handler = Form().FxReceiveFax1->OnFaxLog;
  Form().FxReceiveFax1->OnFaxLog = [this, handler](platform::TComponent* sender, fax::TFaxLogCode code) {
    const auto start = Clock::now();
    handler(sender, code);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    // Noted after the program's handler has returned, so a test that waits for a code finds the
    // records of that step already written. Only the two codes that end a reception are timed.
    log_codes.push_back(code);
    if (code == fax::lfaxReceiveOK || code == fax::lfaxReceiveFail) log_times.push_back(took);
  };
}

void CycleRig::ClickBegin() { Form().BitBtnBegFax->Click(); }
void CycleRig::ClickEnd() { Form().BitBtnEndFax->Click(); }

// Runs the message loop instead of sleeping, because the timers and callbacks of the windows need
// it to make progress. Returns false when the time runs out first.
bool CycleRig::WaitUntil(const std::function<bool()>& done, milliseconds timeout) {
  return platform::RunMessagesUntil(done, timeout, milliseconds(20));
}

std::vector<std::string> CycleRig::Status() const { return Form1->reMessages->Lines(); }

bool CycleRig::WaitForStatus(const std::string& line, milliseconds timeout) {
  return WaitUntil(
      [&] {
        // The second line is the one compared; in the start list "Not Configured", "Not Ready",
        // "Idle" that would be "Not Ready".
        const std::vector<std::string> lines = Form1->reMessages->Lines();
        return lines.size() >= 2 && lines[1] == line;
      },
      timeout);
}

// The step is stored before on_step runs, so a callback that asks Count or Last already sees it.
void CycleRig::NoteStep(TForm1::CycleStep step) {
  steps_.push_back({step, Clock::now()});
  if (on_step) on_step(step);
}

int CycleRig::Count(TForm1::CycleStep step) const {
  int n = 0;
  for (const Step& s : steps_) n += s.step == step ? 1 : 0;
  return n;
}

// Steps are appended as they happen, so the last match is the latest. A step that never occurred
// gives nullopt, not a zero time.
std::optional<Clock::time_point> CycleRig::Last(TForm1::CycleStep step) const {
  std::optional<Clock::time_point> at;
  for (const Step& s : steps_)
    if (s.step == step) at = s.at;
  return at;
}

// The answer link is always the rig's own, while the document and the log path are replaced only
// when left empty. A start that fails is recorded as a test failure but does not stop the test.
faxsim::Launcher& CycleRig::StartSimulator(faxsim::LaunchOptions options) {
  options.answer_link = config_.File("faxmodem");
  if (options.tiff_path.empty()) options.tiff_path = SentDocument();
  if (options.log_path.empty()) options.log_path = data_.File("faxsim.log");
  simulator_ = std::make_unique<faxsim::Launcher>();
  std::string error;
  if (!simulator_->Start(options, &error)) ADD_FAILURE() << "the simulator did not start: " << error;
  // Gives the simulator's link a name that the program can find as a modem. The file is rewritten
  // whole, so earlier lines in it are lost.
  std::ofstream(config_.File("modems.conf")) << "# the fax line simulator's answering modem\n"
                                             << kSimulatorLine << " = " << options.answer_link << "\n";
  return *simulator_;
}

std::string CycleRig::SimulatorLog() const {
  const std::string log = ReadFile(data_.File("faxsim.log"));
  // Keeps failure messages short: of a log of 5000 bytes, the last 4000 are returned.
  return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
}

smtp_test::TestSmtpServer& CycleRig::StartSmtpServer(const std::vector<std::string>& rules, int line_limit,
                                                     int size_limit) {
  smtp_ = std::make_unique<smtp_test::TestSmtpServer>(mail_store_.path(), rules, line_limit, size_limit);
  // A running program gets the new server's host at once; otherwise ApplySettings fills it in at
  // the next start.
  if (running_) Form().edSMTP->SetText(SmtpHost());
  return *smtp_;
}

// Counts 1.eml, 2.eml and so on up to the first gap, so files 1, 2 and 4 would count as 2.
int CycleRig::MailCount() const {
  int n = 0;
  while (fs::exists(mail_store_.File(std::to_string(n + 1) + ".eml"))) ++n;
  return n;
}

// Connections are numbered from 1. Until the file exists the result is empty, so a test can poll
// this while the server is still talking.
std::string CycleRig::Transcript(int connection) const {
  return ReadFile(mail_store_.File("conn-" + std::to_string(connection) + ".raw"));
}

// Mails are numbered from 1. The envelope comes from the server's own JSON file, while the message
// is taken apart by a script that writes its parts into a folder of their own. If the script
// fails, that is reported and the fields it should have filled are likely to be empty.
Mail CycleRig::ReadMail(int n) {
  Mail mail;
  const std::string base = mail_store_.File(std::to_string(n));
  const QJsonObject envelope =
      QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(base + ".json"))).object();
  mail.helo = S(envelope["helo"]);
  mail.mail_from = S(envelope["mail_from"]);
  for (const auto& r : envelope["rcpt_tos"].toArray()) mail.rcpt_tos.push_back(S(r));
  const std::string out = parsed_.File("mail-" + std::to_string(n));
  fs::create_directories(out);
  EXPECT_EQ(smtp_test::RunTestScript("smtp_parse.py", {base + ".eml", out}), 0);
  const QJsonObject msg =
      QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(out + "/parsed.json"))).object();
  // Headers are kept as pairs in a list and not in a map, so their order and any repeated names
  // can be checked.
  for (const auto& h : msg["headers"].toArray()) mail.headers.emplace_back(S(h.toArray()[0]), S(h.toArray()[1]));
  for (const auto& d : msg["defects"].toArray()) mail.defects.push_back(S(d));
  for (const auto& p : msg["parts"].toArray()) {
    const QJsonObject part = p.toObject();
    if (part.contains("text")) {
      mail.text += S(part["text"]);
    } else {
      // Names and contents are added together, so the same index in both lists means the same
      // attachment.
      mail.file_names.push_back(S(part["filename"]));
      mail.attachments.push_back(ReadFile(out + "/" + S(part["file"])));
    }
  }
  return mail;
}

void CycleRig::SetNow(std::chrono::system_clock::time_point when) {
  now_ = when;
  if (!clock_set_) {
    // The clock reads now_ on each call, so it is installed once and later calls of SetNow only
    // move the time.
    SetAppClock([this] { return now_; });
    clock_set_ = true;
  }
}

// Reads the file through the dump tool, in a process of its own, and not through the program's
// objects. A file that does not open is reported here and gives an empty or partial list.
std::vector<Record> CycleRig::Records(const std::string& file) const {
  const test_support::ToolRun run = test_support::RunBuiltTool("tools/zdbdump/zdbdump", "'" + DataPath(file) + "'");
  EXPECT_EQ(run.status, 0) << file << " does not open";
  std::vector<Record> records;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    // KEY <TAB> FLAGS <TAB> SIZE <TAB> HEX; flag 1 marks an admin item.
    const std::size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    if (c == std::string::npos) continue;
    // Only the lowest bit counts: flags 1 and 3 are skipped, 0 and 2 are kept.
    if ((std::stoi(line.substr(a + 1, b - a - 1)) & 1) != 0) continue;
    records.push_back({line.substr(0, a), Unhex(line.substr(c + 1))});
  }
  return records;
}

// Lets the program itself write the queue, so the records have exactly its format. It starts and
// stops a whole program, so none may be running at the time of the call.
std::vector<std::string> CycleRig::SeedQueue(const std::vector<std::pair<std::string, std::string>>& files_and_senders) {
  std::vector<std::string> names;
  TForm1& f = StartProgram();
  for (const auto& [file, sender] : files_and_senders) {
    // A name may use "\" as its separator, as records written on another
    // system do; the file is where that name points.
    std::string path = file;
    // Only the path on disk is changed. The record below still gets the name as it was given,
    // backslashes included.
    std::replace(path.begin(), path.end(), '\\', '/');
    WriteApfFile(DataPath(path), sender);
    // As the capture cycle logs a received fax: the caller's identifier
    // noted at the call's start, then both records written.
    f.CurrentRemoteID = sender;
    f.LogReceivedFax(file);
    names.push_back(file);
  }
  StopProgram();
  return names;
}

// A failed EXPECT in `body` stays in the child's copy of the test state, so the result has to
// travel in the returned number. Only its low eight bits arrive: 256 would look like 0.
int InChild(const std::function<int()>& body) {
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and static destructors that the child inherited from the test
  // program.
  if (pid == 0) ::_exit(body());
  int status = 0;
  const auto give_up = Clock::now() + std::chrono::minutes(6);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(milliseconds(50));  // polling the child's end
  }
  // A child that was killed by a signal gives -1, as does one that ran out of time above; a normal
  // exit gives 0 to 255, so the two cannot be confused.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zylo::cycle_test

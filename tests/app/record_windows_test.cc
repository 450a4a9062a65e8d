// The three record windows, real and under the offscreen platform: the
// bytes their panels write, the grid fill, Remove with its boxes (and its
// removal surviving a killed process), View and Print, Help and Close, and
// pictures of the windows kept under build/artifacts/.
#include <gtest/gtest.h>

#include "tests/support/local_time.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QMessageBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/date_time_text.h"
#include "app/fax_view.h"
#include "app/help.h"
#include "app/inlogs.h"
#include "app/outlogs.h"
#include "app/sque.h"
#include "platform/ui/grab.h"
#include "store/zdb.h"
#include "tests/faxui/fax_pages.h"
#include "tests/storex/store_fixture.h"
#include "tests/ui/ui_test_app.h"

namespace zylo {
namespace {

using platform::MessageBoxRequest;
using platform::TCheckBoxState;
using platform::TMsgDlgButtons;
using platform::TMsgDlgType;
using store::test::CheckField;
using store::test::ContainerBuilder;
using store::test::TextField;

// A moment of 2026 in local time, for the replaceable clock.
std::chrono::system_clock::time_point Local(int month, int day, int hour, int minute) {
  return test_support::LocalTime(2026, month, day, hour, minute);
}

// Creates a window of class W as the program does: constructed, then its
// OnCreate (which opens the record file in the current folder).
template <class W>
std::unique_ptr<W> Open() {
  auto w = std::make_unique<W>();
  w->AfterConstruction();
  return w;
}

using WindowFactory = std::function<std::unique_ptr<TRecordWindow>()>;

struct WindowKind {
  const char* name;
  WindowFactory open;
};

const WindowKind kWindows[] = {
    {"SendQue", [] { return std::unique_ptr<TRecordWindow>(Open<TFrmSQue>()); }},
    {"Incoming", [] { return std::unique_ptr<TRecordWindow>(Open<TvIncoming>()); }},
    {"Outgoing", [] { return std::unique_ptr<TRecordWindow>(Open<TVOutCalls>()); }},
};

std::string KindName(const ::testing::TestParamInfo<WindowKind>& p) { return p.param.name; }
void PrintTo(const WindowKind& k, std::ostream* os) { *os << k.name; }

// Writes one record through the window's panel, as the capture cycle does:
// the file-name box holds `file`, every other edit box `text`, every check
// box `state`.
void WriteRecord(TRecordWindow& w, const std::string& file, const std::string& text = "x",
                 TCheckBoxState state = TCheckBoxState::cbUnchecked) {
  w.View().Insert();
  for (const RecordField& f : w.Layout().fields) {
    if (f.kind == RecordFieldKind::kCheckBox) {
      w.Control<platform::TCheckBox>(f.name).SetState(state);
    } else {
      w.Control<platform::TEdit>(f.name).SetText(f.name == w.Layout().key_field ? file : text);
    }
  }
  w.View().Post();
}

// The keys in rows 1.. of the grid's key column, up to the first empty row.
std::vector<std::string> GridKeys(const TRecordWindow& w) {
  std::vector<std::string> keys;
  for (int r = 1; r < w.Grid().RowCount() && !w.Grid().Cell(w.KeyColumn(), r).empty(); ++r)
    keys.push_back(w.Grid().Cell(w.KeyColumn(), r));
  return keys;
}

bool RowEmpty(const TRecordWindow& w, int row) {
  for (int c = 0; c < w.Grid().ColCount(); ++c)
    if (!w.Grid().Cell(c, row).empty()) return false;
  return true;
}

std::string Title(const MessageBoxRequest& r) {
  return r.caption.empty() ? platform::DefaultCaption(r.type) : r.caption;
}

std::string ArtifactPath(const std::string& name) {
  const char* dir = std::getenv("ZYLO_BINARY_DIR");
  const std::string folder = std::string(dir ? dir : ".") + "/artifacts";
  QDir().mkpath(QString::fromStdString(folder));
  return folder + "/" + name;
}

// Every test works in its own current folder (the windows open their files
// there), answers the boxes from a script, and collects what reaches the
// application-wide exception handler.
class RecordWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::App();
    previous_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
    platform::testing::App().OnException = [this](platform::TControl*, std::exception_ptr e) {
      app_errors_.push_back(platform::TApplication::ExceptionText(e));
    };
    viewer_ = std::make_unique<TViewForm>();
    help_ = std::make_unique<TfrmHelp>();
    ViewForm = viewer_.get();
    frmHelp = help_.get();
  }
  void TearDown() override {
    ViewForm = nullptr;
    frmHelp = nullptr;
    platform::testing::App().OnException = nullptr;
    std::filesystem::current_path(previous_folder_);
  }

  store::test::TempFolder folder_;
  std::filesystem::path previous_folder_;
  platform::testing::ScriptedDialogs dialogs_;
  std::vector<std::string> app_errors_;
  std::unique_ptr<TViewForm> viewer_;
  std::unique_ptr<TfrmHelp> help_;
};

// ---- The record files, byte for byte -----------------------------------------

struct FileCase {
  const char* name;
  const char* file;
  WindowFactory open;
  // Writes the record of `fax` through the window's named members, the way
  // the capture cycle and the forwarding run do.
  std::function<void(TRecordWindow&, const std::string& fax)> write;
  std::vector<std::string> descriptors;
  // The item that `write` must produce for "faxes/12180001.APF" at 11:05 PM.
  std::string item;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

const std::string kFax = "faxes/12180001.APF";
const std::string kWhen = "12/18/2026 11:05 PM";

const FileCase kFiles[] = {
    {"SendQue", "sque.zdb", kWindows[0].open,
     [](TRecordWindow& window, const std::string& fax) {
       auto& w = static_cast<TFrmSQue&>(window);
       w.ZDBViewSendQue.Insert();
       w.edtSQFilename.SetText(fax);
       w.edtSQStatus.SetText("Q");
       w.edtSQAddedDate.SetText(NowText());
       w.ZDBViewSendQue.Post();
       w.ZDBViewSendQue.FlushIndex();
     },
     {"\x06.edtSQFilename.TEdit", "\x06.edtSQStatus.TEdit", "\x06.edtSQAddedDate.TEdit"},
     TextField(kFax) + TextField("Q") + TextField(kWhen)},
    {"Incoming", "vIn.zdb", kWindows[1].open,
     [](TRecordWindow& window, const std::string& fax) {
       auto& w = static_cast<TvIncoming&>(window);
       w.ZDBViewIncoming.Insert();
       w.edtICDateTime.SetText(NowText());
       w.cbICError.SetChecked(false);
       w.edtICErrorMessage.SetText("");
       w.cbICIsFax.SetChecked(true);
       w.edtICFaxFilename.SetText(fax);
       w.ZDBViewIncoming.Post();
       w.ZDBViewIncoming.FlushIndex();
     },
     {"\x06.edtICDateTime.TEdit", "\x01.cbICError.TCheckBox", "\x06.edtICErrorMessage.TEdit",
      "\x06.edtICFaxFilename.TEdit", "\x01.cbICIsFax.TCheckBox"},
     TextField(kWhen) + CheckField(0) + TextField("") + TextField(kFax) + CheckField(1)},
    {"Outgoing", "vOut.zdb", kWindows[2].open,
     [](TRecordWindow& window, const std::string& fax) {
       auto& w = static_cast<TVOutCalls&>(window);
       w.ZDBViewOutgoing.Insert();
       w.edtOCDateTime.SetText(NowText());
       w.cbOCIsError.SetChecked(false);
       w.edtOCErrorMessage.SetText("");
       w.edtOCStatus.SetText("S");
       w.edtOCDateTimeSent.SetText(NowText());
       w.edtOCFilename.SetText(fax);
       w.ZDBViewOutgoing.Post();
       w.ZDBViewOutgoing.FlushIndex();
     },
     {"\x06.edtOCDateTime.TEdit", "\x06.edtOCErrorMessage.TEdit", "\x01.cbOCIsError.TCheckBox",
      "\x06.edtOCStatus.TEdit", "\x06.edtOCDateTimeSent.TEdit", "\x06.edtOCFilename.TEdit"},
     TextField(kWhen) + TextField("") + CheckField(0) + TextField("S") + TextField(kWhen) + TextField(kFax)},
};

class RecordFileTest : public RecordWindowTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(RecordFileTest, NamedPanelWritesTheLayoutAndOtherPanelsAreRefused) {
  const FileCase& c = GetParam();
  const AppClock previous_clock = SetAppClock([] { return Local(12, 18, 23, 5); });
  ContainerBuilder expected;
  for (std::size_t i = 0; i < c.descriptors.size(); ++i)
    expected.Admin(store::TZDBView::DescriptorKey(static_cast<int>(i)), c.descriptors[i]);
  expected.Add(kFax, c.item, store::test::kPlain);
  {
    std::unique_ptr<TRecordWindow> w = c.open();
    // Between records the panel is inactive: silver and read-only.
    EXPECT_EQ(w->RecordPanel().Controls().front()->Color(), platform::clSilver);
    EXPECT_TRUE(w->RecordPanel().Controls().front()->ReadOnly());
    c.write(*w, kFax);
    EXPECT_EQ(store::test::ReadFile(c.file), expected.Build());  // on disk after FlushIndex
  }
  EXPECT_EQ(store::test::ReadFile(c.file), expected.Build());  // and after closing
  SetAppClock(previous_clock);

  // The same bytes under each other window's file name: refused, and that
  // window shows and keeps no file.
  for (const FileCase& other : kFiles) {
    if (std::string(other.name) == c.name) continue;
    SCOPED_TRACE(other.name);
    std::filesystem::copy_file(c.file, other.file, std::filesystem::copy_options::overwrite_existing);
    app_errors_.clear();
    std::unique_ptr<TRecordWindow> w = other.open();
    EXPECT_EQ(app_errors_, std::vector<std::string>{"File doesn't match panel"});
    EXPECT_FALSE(w->View().FileAssigned());
    w->Show();
    EXPECT_TRUE(GridKeys(*w).empty());
    EXPECT_EQ(w->Grid().Cell(0, 0), std::string(w->Layout().columns[0].header));
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, RecordFileTest, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<FileCase>& p) { return std::string(p.param.name); });

// ---- Filling the grid --------------------------------------------------------

TEST_F(RecordWindowTest, FillShowsEveryRecordInKeyOrderAndOnlyGrows) {
  struct Case {
    const char* name;
    int records;
    int rows;  // the row count afterwards; the grid starts with 12
  } cases[] = {
      {"empty file", 0, 12},
      {"one record", 1, 12},
      {"exactly the data rows", 11, 12},
      {"one more than the grid", 12, 13},
      {"many", 40, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("sque.zdb");
    auto w = Open<TFrmSQue>();
    std::vector<std::string> keys;
    for (int i = c.records - 1; i >= 0; --i) WriteRecord(*w, "faxes/1218" + std::to_string(1000 + i) + ".APF");
    for (int i = 0; i < c.records; ++i) keys.push_back("faxes/1218" + std::to_string(1000 + i) + ".APF");
    w->Show();
    EXPECT_EQ(w->Grid().RowCount(), c.rows);
    EXPECT_EQ(GridKeys(*w), keys);  // key order, not the order of writing
    for (int r = c.records + 1; r < w->Grid().RowCount(); ++r) EXPECT_TRUE(RowEmpty(*w, r)) << r;
    EXPECT_EQ(w->Grid().Cell(0, 0), "Status");
    EXPECT_EQ(w->Grid().Cell(1, 0), "Date/Time Added");
    EXPECT_EQ(w->Grid().Cell(2, 0), "Filename");
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_TRUE(app_errors_.empty());
  }
}

TEST_F(RecordWindowTest, CheckBoxesShowYesOrNoAndGrayedReadsNo) {
  auto w = Open<TvIncoming>();
  const struct {
    TCheckBoxState state;
    const char* text;
  } cases[] = {{TCheckBoxState::cbUnchecked, "No"}, {TCheckBoxState::cbChecked, "Yes"}, {TCheckBoxState::cbGrayed, "No"}};
  for (int i = 0; i < 3; ++i) WriteRecord(*w, "faxes/" + std::to_string(i) + ".APF", "x", cases[i].state);
  w->Show();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(w->Grid().Cell(1, i + 1), cases[i].text) << i;  // "Error?"
    EXPECT_EQ(w->Grid().Cell(3, i + 1), cases[i].text) << i;  // "Fax?"
  }
  EXPECT_EQ(w->Grid().Cell(4, 2), "faxes/1.APF");
}

// ---- Remove ------------------------------------------------------------------

// A send queue of three records, shown; row 2 selected.
class RemoveTest : public RecordWindowTest {
 protected:
  void SetUp() override {
    RecordWindowTest::SetUp();
    w_ = Open<TFrmSQue>();
    for (const char* key : {"faxes/a.APF", "faxes/b.APF", "faxes/c.APF"}) WriteRecord(*w_, key);
    w_->View().FlushIndex();
    w_->Show();
    w_->Grid().SetRow(2);
  }
  std::unique_ptr<TFrmSQue> w_;
};

TEST_F(RemoveTest, YesDeletesAndRefillsWithoutShrinking) {
  dialogs_.answers = {platform::mrYes};
  w_->btnSqueRemove.Click();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(Title(dialogs_.shown[0]), "Warning");
  EXPECT_EQ(dialogs_.shown[0].type, TMsgDlgType::mtWarning);
  EXPECT_EQ(dialogs_.shown[0].buttons, TMsgDlgButtons::mbYesNo);
  EXPECT_EQ(dialogs_.shown[0].text,
            "You are about to delete the selected entry faxes/b.APF.\rDo you wish to continue deletion?");
  EXPECT_EQ(GridKeys(*w_), (std::vector<std::string>{"faxes/a.APF", "faxes/c.APF"}));
  EXPECT_TRUE(RowEmpty(*w_, 3));
  EXPECT_EQ(w_->Grid().RowCount(), 12);
  EXPECT_EQ(w_->View().Count(), 2);
  EXPECT_TRUE(app_errors_.empty());
}

TEST_F(RemoveTest, NoLeavesTheFileButRefillsTheGrid) {
  const std::string before = store::test::ReadFile("sque.zdb");
  w_->Grid().SetCell(0, 5, "stale");
  dialogs_.answers = {platform::mrNo};
  w_->btnSqueRemove.Click();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].type, TMsgDlgType::mtWarning);
  EXPECT_EQ(GridKeys(*w_), (std::vector<std::string>{"faxes/a.APF", "faxes/b.APF", "faxes/c.APF"}));
  EXPECT_TRUE(RowEmpty(*w_, 5));
  EXPECT_EQ(w_->View().Count(), 3);
  EXPECT_FALSE(w_->View().IndexDirty());
  EXPECT_EQ(store::test::ReadFile("sque.zdb"), before);
}

TEST_F(RemoveTest, AnEmptyRowIsNotFoundAndOnlyThatIsSaid) {
  w_->Grid().SetRow(7);
  w_->btnSqueRemove.Click();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(Title(dialogs_.shown[0]), "Information");
  EXPECT_EQ(dialogs_.shown[0].buttons, TMsgDlgButtons::mbOK);
  EXPECT_EQ(dialogs_.shown[0].text, "Could not delete .");
  EXPECT_EQ(w_->View().Count(), 3);
}

// A click that arrives while a record is being written waits for the write
// to end: the view processes no messages inside its operations.
TEST_F(RemoveTest, AClickQueuedDuringAWriteRunsAfterIt) {
  dialogs_.answers = {platform::mrYes};
  bool clicked = false;
  QTimer::singleShot(0, [&] {
    clicked = true;
    w_->btnSqueRemove.Click();
  });
  WriteRecord(*w_, "faxes/d.APF");
  w_->View().FlushIndex();
  w_->View().SetFileName("");  // close and reopen: every store step that reports progress
  w_->FormCreate();
  EXPECT_FALSE(clicked);
  ASSERT_TRUE(QTest::qWaitFor([&] { return clicked; }, 10000));
  EXPECT_EQ(dialogs_.shown.size(), 1u);
}

// The box's own loop lets the capture cycle or a forwarding run write into
// the same file while the operator decides. Yes removes the record chosen
// when the box opened, found again by its key, and nothing else; when that
// record went meanwhile, nothing is removed.
class WhileTheBoxIsOpen : public platform::DialogService {
 public:
  explicit WhileTheBoxIsOpen(std::function<void()> meanwhile)
      : meanwhile_(std::move(meanwhile)), previous_(platform::SetDialogService(this)) {}
  ~WhileTheBoxIsOpen() override { platform::SetDialogService(previous_); }
  platform::TModalResult MessageBox(const MessageBoxRequest& request) override {
    shown.push_back(request);
    meanwhile_();
    return platform::mrYes;
  }
  bool PrinterSetup(QPrinter&) override { return false; }
  void Beep(platform::TBeepKind) override {}
  std::vector<MessageBoxRequest> shown;

 private:
  std::function<void()> meanwhile_;
  platform::DialogService* previous_;
};

TEST_F(RemoveTest, YesRemovesTheChosenRecordWhateverWasWrittenWhileTheBoxWasOpen) {
  struct Case {
    const char* name;
    std::vector<std::string> added;    // written through the view meanwhile
    std::vector<std::string> deleted;  // deleted through the view meanwhile
    std::vector<std::string> left;
  } cases[] = {
      {"a new record after it", {"faxes/new.APF"}, {}, {"faxes/a.APF", "faxes/c.APF", "faxes/new.APF"}},
      {"a new record before it", {"faxes/0.APF"}, {}, {"faxes/0.APF", "faxes/a.APF", "faxes/c.APF"}},
      {"the chosen record gone", {"faxes/new.APF"}, {"faxes/b.APF"}, {"faxes/a.APF", "faxes/c.APF", "faxes/new.APF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w_.reset();
    std::filesystem::remove("sque.zdb");
    w_ = Open<TFrmSQue>();
    for (const char* key : {"faxes/a.APF", "faxes/b.APF", "faxes/c.APF"}) WriteRecord(*w_, key);
    w_->View().FlushIndex();
    w_->Show();
    w_->Grid().SetRow(2);
    std::vector<std::string> removed;
    w_->OnRecordRemoved = [&](const std::string& key) { removed.push_back(key); };
    WhileTheBoxIsOpen box([&] {
      for (const std::string& key : c.added) WriteRecord(*w_, key);
      for (const std::string& key : c.deleted) {
        ASSERT_TRUE(w_->View().FindKey(key));
        w_->View().Delete();
      }
      w_->View().FlushIndex();
    });
    w_->btnSqueRemove.Click();
    EXPECT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(GridKeys(*w_), c.left);
    // On disk as well: the file read afresh.
    store::TZDB db;
    db.SetReadOnly(true);
    db.SetFileName(folder_.File("sque.zdb"));
    std::vector<std::string> on_disk;
    for (int i = 0; i < db.Count(); ++i) on_disk.push_back(db.KeyAtIndex(i));
    EXPECT_EQ(on_disk, c.left);
    // The window reports the removal the operator asked for.
    EXPECT_EQ(removed, std::vector<std::string>{"faxes/b.APF"});
    EXPECT_TRUE(app_errors_.empty());
  }
}

// The child half of RemoveSurvivesAKilledProcess: removes "faxes/b.APF" in
// the folder it is given and kills itself right after the click.
TEST(RemoveCrashChild, RemoveThenDie) {
  const char* folder = std::getenv("ZYLO_REMOVE_CHILD_FOLDER");
  if (!folder) GTEST_SKIP() << "runs only as the child of RemoveSurvivesAKilledProcess";
  platform::testing::App();
  std::filesystem::current_path(folder);
  platform::testing::ScriptedDialogs dialogs;
  dialogs.answers = {platform::mrYes};
  auto w = Open<TFrmSQue>();
  w->Show();
  w->Grid().SetRow(2);
  w->btnSqueRemove.Click();
  if (GridKeys(*w) != std::vector<std::string>{"faxes/a.APF", "faxes/c.APF"}) ::_exit(3);
  ::kill(::getpid(), SIGKILL);
}

TEST_F(RemoveTest, RemoveSurvivesAKilledProcess) {
  w_.reset();  // closed: the child opens the file now
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("ZYLO_REMOVE_CHILD_FOLDER", folder_.path().c_str(), 1);
    ::execl("/proc/self/exe", "record_windows_child", "--gtest_filter=RemoveCrashChild.RemoveThenDie",
            static_cast<char*>(nullptr));
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
  store::TZDB db;
  db.SetReadOnly(true);
  db.SetFileName(folder_.File("sque.zdb"));
  EXPECT_EQ(db.Count(), 2);
  EXPECT_FALSE(db.FindKey("faxes/b.APF"));
  EXPECT_TRUE(db.FindKey("faxes/a.APF"));
  EXPECT_TRUE(db.FindKey("faxes/c.APF"));
}

// ---- Remove on a read-only file, in each window ------------------------------

class ReadOnlyRemoveTest : public RecordWindowTest, public ::testing::WithParamInterface<WindowKind> {};

TEST_P(ReadOnlyRemoveTest, ErrorBoxOrQuietStopAndNothingElse) {
  std::string file;
  {
    auto w = GetParam().open();
    WriteRecord(*w, "faxes/a.APF");
    file = std::string(w->Layout().file_name);
  }
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  const std::string before = store::test::ReadFile(file);
  auto w = GetParam().open();
  w->Show();
  w->Grid().SetRow(1);
  dialogs_.answers = {platform::mrYes};
  w->Button(kRemoveButton).Click();

  ASSERT_GE(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].type, TMsgDlgType::mtWarning);
  if (w->Layout().swallows_read_only) {
    EXPECT_EQ(dialogs_.shown.size(), 1u);
  } else {
    ASSERT_EQ(dialogs_.shown.size(), 2u);
    EXPECT_EQ(Title(dialogs_.shown[1]), "Error");
    EXPECT_EQ(dialogs_.shown[1].buttons, TMsgDlgButtons::mbOK);
    EXPECT_EQ(dialogs_.shown[1].text, w->View().FileName() + " is marked as read-only");
  }
  EXPECT_TRUE(app_errors_.empty());  // the application-wide handler never hears of it
  EXPECT_EQ(w->View().Count(), 1);
  EXPECT_EQ(GridKeys(*w), std::vector<std::string>{"faxes/a.APF"});
  w.reset();
  EXPECT_EQ(store::test::ReadFile(file), before);
  ::chmod(file.c_str(), 0644);
}

INSTANTIATE_TEST_SUITE_P(Windows, ReadOnlyRemoveTest, ::testing::ValuesIn(kWindows), KindName);

// ---- View, Print, Help, Close ------------------------------------------------

class ButtonsTest : public RecordWindowTest, public ::testing::WithParamInterface<WindowKind> {};

TEST_P(ButtonsTest, ViewAndPrintOpenTheSelectedFaxHelpShowsHelpCloseHides) {
  auto w = GetParam().open();
  // Two real faxes of one and two pages, so the viewer shows each one.
  std::filesystem::create_directory("faxes");
  faxui_test::WriteApf("faxes/a.APF", {faxui_test::SamplePage(1, true)}, true);
  faxui_test::WriteApf("faxes/b.APF", {faxui_test::SamplePage(1, true), faxui_test::SamplePage(2, true)}, true);
  for (const char* key : {"faxes/a.APF", "faxes/b.APF"}) WriteRecord(*w, key);
  w->Show();
  const struct {
    RecordButton button;
    int row;
    const char* file;
    const char* caption;
  } cases[] = {{kViewButton, 2, "faxes/b.APF", "  Viewing page 1 of 2 in faxes/b.APF"},
               {kPrintButton, 1, "faxes/a.APF", "  Viewing page 1 of 1 in faxes/a.APF"},
               {kViewButton, 5, "", "  Viewing page 1 of 0 in "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    viewer_->Hide();
    w->Grid().SetRow(c.row);
    EXPECT_EQ(w->SelectedFileName(), c.file);
    w->Button(c.button).Click();
    EXPECT_TRUE(viewer_->Showing());  // an empty row shows the viewer all the same
    EXPECT_EQ(viewer_->Caption(), c.caption);
  }
  w->Button(kHelpButton).Click();
  EXPECT_TRUE(help_->Showing());
  w->Button(kCloseButton).Click();
  EXPECT_FALSE(w->Showing());
  EXPECT_TRUE(w->View().FileAssigned());  // only hidden: the file stays open
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_TRUE(app_errors_.empty());
}

INSTANTIATE_TEST_SUITE_P(Windows, ButtonsTest, ::testing::ValuesIn(kWindows), KindName);

// ---- Writing a record through the window -------------------------------------

// The capture cycle and the forwarding write through a hidden window. The
// write leaves the window as it found it, hidden and normal, with the record
// on disk; it never shows the window (a window shown minimised is never seen
// on X and leaves the window manager's iconic state behind). A window the
// operator has open is minimised for the write and closed after it.
class AppendRecordTest : public RecordWindowTest, public ::testing::WithParamInterface<WindowKind> {};

TEST_P(AppendRecordTest, AHiddenWindowIsNeverShownAndAnOpenOneIsClosed) {
  auto w = GetParam().open();
  int shows = 0, closes = 0;
  platform::TNotifyEvent fill = w->OnShow;
  w->OnShow = [&, fill](platform::TControl* c) {
    ++shows;
    fill(c);
  };
  w->ChainOnClose([&](platform::TControl*, platform::TCloseAction&) { ++closes; });
  auto fill_fields = [&](const std::string& file) {
    for (const RecordField& f : w->Layout().fields)
      if (f.kind == RecordFieldKind::kEdit)
        w->Control<platform::TEdit>(f.name).SetText(f.name == w->Layout().key_field ? file : "x");
  };
  w->AppendRecord([&] { fill_fields("faxes/a.APF"); });
  EXPECT_EQ(shows, 0);
  EXPECT_EQ(w->Widget()->windowHandle(), nullptr) << "a native window was made for the write";
  EXPECT_EQ(closes, 1);  // closed all the same, with its close handlers
  EXPECT_FALSE(w->Showing());
  EXPECT_EQ(w->WindowState(), platform::TWindowState::wsNormal);

  w->Show();
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(GridKeys(*w), std::vector<std::string>{"faxes/a.APF"});
  w->AppendRecord([&] {
    EXPECT_TRUE(w->Widget()->isMinimized());
    fill_fields("faxes/b.APF");
  });
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(closes, 2);
  EXPECT_FALSE(w->Showing());
  EXPECT_EQ(w->WindowState(), platform::TWindowState::wsNormal);
  w->Show();
  EXPECT_FALSE(w->Widget()->isMinimized());
  EXPECT_EQ(GridKeys(*w), (std::vector<std::string>{"faxes/a.APF", "faxes/b.APF"}));
  EXPECT_TRUE(app_errors_.empty());
}

INSTANTIATE_TEST_SUITE_P(Windows, AppendRecordTest, ::testing::ValuesIn(kWindows), KindName);

// ---- The grid is flat --------------------------------------------------------

// The header row is drawn like the other rows: each header cell one plain
// fill of the fixed colour (clWindow), with no gradient or bevel, and its
// edges in the grid's own line colour.
class FlatGridTest : public RecordWindowTest, public ::testing::WithParamInterface<WindowKind> {};

std::string Rgb(QRgb pixel) { return QColor(pixel).name().toStdString(); }

TEST_P(FlatGridTest, HeaderCellsArePlainFillsBetweenTheGridsLines) {
  auto w = GetParam().open();
  w->Show();
  auto* table = static_cast<QTableWidget*>(w->Grid().Widget());
  const QImage image = table->grab().toImage();
  const QHeaderView* header = table->horizontalHeader();
  const QRect h = header->geometry();  // in the grid's coordinates
  const QRect v = table->viewport()->geometry();
  const QRgb fill = QColor(Qt::white).rgb();  // clWindow
  // The grid's own vertical line right of column 0, halfway down row 1.
  const int line_x = v.left() + table->columnViewportPosition(1) - 1;
  const QRgb line = image.pixel(line_x, v.top() + table->rowHeight(0) / 2);
  EXPECT_NE(line, fill);
  for (int c = 0; c < table->columnCount() && table->columnViewportPosition(c) + 8 < v.width(); ++c) {
    SCOPED_TRACE(c);
    const int left = h.left() + header->sectionViewportPosition(c);
    const int right = left + header->sectionSize(c) - 1;
    // One pixel in from each side, and the middle of an empty cell: the
    // caption's text lies in between.
    std::vector<int> xs = {left + 1, right - 1};
    if (w->Grid().Cell(c, 0).empty()) xs.push_back((left + right) / 2);
    for (int x : xs) {
      for (int y = h.top(); y < h.bottom(); ++y)
        ASSERT_EQ(Rgb(image.pixel(x, y)), Rgb(fill)) << "at " << x << "," << y;
      EXPECT_EQ(Rgb(image.pixel(x, h.bottom())), Rgb(line)) << "bottom edge at " << x;
    }
    EXPECT_EQ(Rgb(image.pixel(right, h.center().y())), Rgb(line)) << "right edge";
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, FlatGridTest, ::testing::ValuesIn(kWindows), KindName);

// ---- Pictures ----------------------------------------------------------------

TEST_F(RecordWindowTest, PicturesOfTheWindowsWithRowsAndOfTheRemoveBox) {
  const struct {
    const char* picture;
    const FileCase& file;
  } windows[] = {{"record_window_send_que.png", kFiles[0]},
                 {"record_window_incoming_calls.png", kFiles[1]},
                 {"record_window_outgoing_calls.png", kFiles[2]}};
  for (const auto& win : windows) {
    SCOPED_TRACE(win.picture);
    std::unique_ptr<TRecordWindow> w = win.file.open();
    for (int i = 0; i < 4; ++i) {
      const AppClock previous = SetAppClock([i] { return Local(12, 18, 9 + 3 * i, 7 * i); });
      char fax[32];
      std::snprintf(fax, sizeof fax, "faxes/1218%04d.APF", i + 1);
      win.file.write(*w, fax);
      SetAppClock(previous);
    }
    const std::string path = ArtifactPath(win.picture);
    ASSERT_TRUE(platform::GrabToPng(*w, path));
    QImage shot(QString::fromStdString(path));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(w->Layout().width, w->Layout().height));
    EXPECT_EQ(QColor(shot.pixel(shot.width() - 4, 3)), QColor(128, 0, 0));  // the bar covers the panel
    EXPECT_EQ(GridKeys(*w).size(), 4u);
    std::printf("record window picture: %s\n", path.c_str());
  }

  // The confirmation of Remove, as the real box shows it; answered No.
  auto w = Open<TFrmSQue>();  // the send queue pictured above
  const int records = w->View().Count();
  w->Show();
  w->Grid().SetRow(2);
  platform::DialogService* scripted = platform::SetDialogService(nullptr);
  const std::string path = ArtifactPath("record_window_remove_confirmation.png");
  bool grabbed = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll.stop();
    grabbed = box->grab().save(QString::fromStdString(path));
    box->button(QMessageBox::No)->click();
  });
  poll.start(10);
  w->btnSqueRemove.Click();  // returns when the box is answered
  platform::SetDialogService(scripted);
  EXPECT_TRUE(grabbed);
  EXPECT_EQ(w->View().Count(), records);
  std::printf("remove box picture: %s\n", path.c_str());
}

}  // namespace
}  // namespace zylo

// File naming, the APF writer and the page data reader.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fax/apf_writer.h"
#include "fax/fax_session.h"
#include "fax/modem_commands.h"
#include "fax_test_support.h"
#include "file_size_limit.h"

namespace {

using fax_test::FileSizeLimit;
using fax_test::TempDir;

// A file that cannot be opened gives an empty string rather than an error, so callers check the
// size before they index into the result.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the content of an existing file. The default leaves one byte, since the naming tests
// care just that the name exists. The folder must already be there.
void Touch(const std::string& path, const std::string& content = "x") {
  std::ofstream(path, std::ios::binary) << content;
}

// Reads a little-endian value by starting at the highest byte: 2C 01 00 00 goes through 0, 0, 1 to
// 0x12C, which is 300. The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended.
// The caller makes sure that at + 3 lies inside the string.
std::uint32_t Le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

std::uint16_t Le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) |
                                    (static_cast<std::uint8_t>(s[at + 1]) << 8));
}

class NamingTest : public ::testing::Test {
 protected:
  // The record gets no dispatcher and window id 0, so name queries go unanswered until a test sets
  // HandlerWindow.
  void SetUp() override { ASSERT_EQ(fax::InitReceiveRecord(rec_, "", nullptr, 0), 0); }
  fax::TFaxRecord& fr() { return *rec_->FaxRecord; }
  std::unique_ptr<fax::TReceiveRecord> rec_;
  TempDir dir_;
};

TEST(ShortStringTest, CutsWhenStoredAndStationIdKeepsTwenty) {
  fax::TStationID id("1234567890123456789012345");
  EXPECT_EQ(id.str(), "12345678901234567890");
  std::unique_ptr<fax::TReceiveRecord> rec;
  // 25 letters go in and the station identifier ends at T, the 20th.
  fax::InitReceiveRecord(rec, "ABCDEFGHIJKLMNOPQRSTUVWXY", nullptr, 0);
  EXPECT_EQ(rec->FaxRecord->StationID.str(), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(rec->FaxRecord->FaxFileExt.str(), "APF");
  EXPECT_EQ(rec->FaxRecord->CurrentPage, 1);
  EXPECT_EQ(rec->LastChar, 255);
}

TEST(AddBackslashTest, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},          {"faxes", "faxes/"},         {"faxes/", "faxes/"},
      {"C:", "C:"},      {"faxes\\", "faxes/"},       {"a\\b", "a\\b/"},
  };
  // The table keeps each backslash where the input had it; the loop turns them into '/' before
  // comparing, so "a\b" must give "a/b/". An empty path and a bare "C:" get no separator added.
  for (const auto& c : cases) {
    std::string expected = c.out;
    for (char& ch : expected) {
      if (ch == '\\') ch = '/';
    }
    EXPECT_EQ(fax::AddBackslash(c.in).str(), expected) << c.in;
  }
}

TEST_F(NamingTest, ByCountTakesLowestFreeNumber) {
  fr().DestinationDir.Assign(dir_.path());
  EXPECT_EQ(fax::FaxFileNameByCount(*rec_).str(), dir_.File("FAX0001.APF"));
  for (const char* n : {"FAX0001.APF", "FAX0002.APF", "FAX0003.APF"}) Touch(dir_.File(n));
  EXPECT_EQ(fax::FaxFileNameByCount(*rec_).str(), dir_.File("FAX0004.APF"));
  // Opens a gap below an existing FAX0003.APF: the search must return the gap, not the highest
  // number plus one.
  std::remove(dir_.File("FAX0002.APF").c_str());
  EXPECT_EQ(fax::FaxFileNameByCount(*rec_).str(), dir_.File("FAX0002.APF"));
  // An empty extension still leaves the dot. "FAX0001." differs from the files on disk, so
  // counting starts at 1 again.
  fr().FaxFileExt.Clear();
  EXPECT_EQ(fax::FaxFileNameByCount(*rec_).str(), dir_.File("FAX0001."));
}

TEST_F(NamingTest, FolderSeparatorsAndEmptyFolder) {
  std::string back = dir_.path();
  for (char& c : back) {
    if (c == '/') c = '\\';
  }
  fr().DestinationDir.Assign(back);
  EXPECT_EQ(fax::FaxFileNameByCount(*rec_).str(), dir_.File("FAX0001.APF"));
  // With no folder the name is relative, so this expects that the working directory holds no
  // FAX0001.APF.
  fr().DestinationDir.Clear();
  EXPECT_EQ(fax::FaxFileNameByCount(*rec_).str(), "FAX0001.APF");
}

TEST_F(NamingTest, ByDateUsesMonthAndDay) {
  // The folder already ends in a separator here, and the expected names show that it is not
  // doubled.
  fr().DestinationDir.Assign(dir_.path() + "/");
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  // tm_mon counts from 0, so 11 is December and must come out as "12" in the name. Noon keeps the
  // date the same even if mktime shifts the time by an hour for daylight saving.
  tm.tm_mon = 11;
  tm.tm_mday = 31;
  tm.tm_hour = 12;
  const std::time_t new_years_eve = std::mktime(&tm);
  EXPECT_EQ(fax::FaxFileNameByDateAt(*rec_, new_years_eve).str(), dir_.File("12310001.APF"));
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  const std::time_t march7 = std::mktime(&tm);
  Touch(dir_.File("03070001.APF"));
  EXPECT_EQ(fax::FaxFileNameByDateAt(*rec_, march7).str(), dir_.File("03070002.APF"));
}

// Names the owner calls taken are skipped as existing files are, by count
// and by date; the owner is asked with the name as it would be created.
TEST_F(NamingTest, NamesTheOwnerCallsTakenAreSkipped) {
  fr().DestinationDir.Assign(dir_.path());
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 12;
  const std::time_t jan2 = std::mktime(&tm);
  const struct {
    const char* what;
    std::vector<std::string> files;  // on disk
    std::vector<std::string> taken;  // in the owner's records
    std::string by_count, by_date;
  } cases[] = {
      {"nothing taken", {}, {}, "FAX0001.APF", "01020001.APF"},
      {"a record without its file", {}, {"FAX0001.APF", "01020001.APF"}, "FAX0002.APF", "01020002.APF"},
      {"records and files mixed", {"FAX0002.APF", "01020001.APF"}, {"FAX0001.APF", "01020002.APF"}, "FAX0003.APF",
       "01020003.APF"},
      {"a gap in the records is used", {}, {"FAX0002.APF", "01020002.APF"}, "FAX0001.APF", "01020001.APF"},
  };
  // Each case removes its files at the end, because a leftover would shift the lowest free number
  // of the next one. In the mixed case number 1 is blocked by a record and 2 by a file for the
  // count, and the other way round for the date, so both arrive at 3.
  for (const auto& c : cases) {
    for (const std::string& f : c.files) Touch(dir_.File(f));
    std::vector<std::string> asked;
    // Compares against the full path, so a callback given the bare file name would match nothing
    // and the expected numbers would be wrong.
    fr().NameTaken = [&](const std::string& name) {
      asked.push_back(name);
      for (const std::string& t : c.taken)
        if (name == dir_.File(t)) return true;
      return false;
    };
    EXPECT_EQ(fax::FaxFileNameByCount(*rec_).str(), dir_.File(c.by_count)) << c.what;
    EXPECT_EQ(fax::FaxFileNameByDateAt(*rec_, jan2).str(), dir_.File(c.by_date)) << c.what;
    // Shows that the owner was consulted even in the case where nothing is taken and the resulting
    // name alone would not tell.
    EXPECT_FALSE(asked.empty()) << c.what;
    for (const std::string& f : c.files) std::remove(dir_.File(f).c_str());
  }
  // The callback holds references to locals of the loop body, while the record lives on until the
  // fixture is destroyed.
  fr().NameTaken = nullptr;
}

TEST_F(NamingTest, ExhaustedRangeGivesNonameAndCreationNeverReplacesIt) {
  fr().DestinationDir.Assign(dir_.path());
  // Fills every number that four digits can express, which leaves the counted search without a
  // free name.
  for (int n = 1; n <= 9999; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "FAX%04d.APF", n);
    Touch(dir_.File(name));
  }
  EXPECT_EQ(fax::FaxFileNameByCount(*rec_).str(), "NONAME.APF");

  // The name query goes unanswered (no window): the engine names the file
  // itself. A taken NONAME.APF is kept and the next free counted name used;
  // with every one of those taken too, that is an error, never an overwrite.
  fr().FallbackNaming = fax::fnmByCount;
  fr().DestinationDir.Assign(dir_.path());
  // NONAME.APF carries no folder and so lands in the working directory; moving there keeps these
  // files inside the temporary folder.
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  Touch("NONAME.APF", "an earlier fax");
  ASSERT_TRUE(fax::CreateApfFile(*rec_));
  EXPECT_EQ(fr().FaxFileName.str(), "NONAME0001.APF");
  fax::CloseApfFile(*rec_);
  // Starts at 2 because the creation above has just made NONAME0001.APF.
  for (int n = 2; n <= 9999; ++n) {
    char name[20];
    std::snprintf(name, sizeof name, "NONAME%04d.APF", n);
    Touch(name);
  }
  EXPECT_FALSE(fax::CreateApfFile(*rec_));
  EXPECT_EQ(fr().LastError, fax::kErrFileExists);
  EXPECT_TRUE(fr().FaxFileName.empty());
  EXPECT_EQ(ReadFile("NONAME.APF"), "an earlier fax");
  // 64 bytes is the file header alone: the file was created and closed without a page, and the
  // failed attempt did not touch it.
  EXPECT_EQ(ReadFile("NONAME0001.APF").size(), 64u);
  // Leaves the temporary folder before the fixture removes it, so later tests do not run in a
  // deleted working directory.
  ASSERT_EQ(::chdir("/"), 0);
}

// A fixed name (fnmNone's "noname.apf", or an OnFaxName answer) that is
// taken gets a counter in front of its extension, so every fax is kept.
TEST_F(NamingTest, ATakenNameWithoutCounterGetsOne) {
  fax_test::EventWindow window;
  fr().HandlerWindow = window.id();
  std::string answer;
  // Captures answer by reference, so each case chooses the reply by assigning it before
  // CreateApfFile sends the query.
  window.on_name = [&](std::intptr_t) { fax::SetFaxFileName(*rec_, answer); };
  // The dot in the folder name checks that the extension is looked for in the last path component:
  // the counter must follow "report", not "in".
  ASSERT_EQ(::mkdir(dir_.File("in.box").c_str(), 0777), 0);
  const struct {
    std::string name;  // the answer, taken by an earlier file
    std::string created;
  } cases[] = {
      {dir_.File("noname.apf"), dir_.File("noname0001.apf")},
      {dir_.File("noname.apf"), dir_.File("noname0002.apf")},  // the next free one
      {dir_.File("in.box/report"), dir_.File("in.box/report0001")},  // no extension
      {dir_.File("X12.APF"), dir_.File("X120001.APF")},  // fewer than four digits: no counter
  };
  for (const auto& c : cases) {
    // The second case reuses the file of the first, so its name is already taken and the first
    // counter too, which leads to noname0002.apf.
    if (::access(c.name.c_str(), F_OK) != 0) Touch(c.name, "earlier");
    answer = c.name;
    ASSERT_TRUE(fax::CreateApfFile(*rec_)) << c.name;
    EXPECT_EQ(fr().FaxFileName.str(), c.created);
    fax::CloseApfFile(*rec_);
    EXPECT_EQ(ReadFile(c.name), "earlier");
    EXPECT_EQ(ReadFile(c.created).size(), 64u) << c.created;
  }
}

TEST_F(NamingTest, CreationMovesOnWhenTheChosenNameExists) {
  // The component's answer names a file that appeared meanwhile.
  fax_test::EventWindow window;
  fr().HandlerWindow = window.id();
  // Four digits stand before the extension, so they are treated as a counter and raised: 0001 and
  // 0002 exist, which gives 12240003.APF rather than a second counter appended to the name.
  const std::string taken = dir_.File("12240001.APF");
  window.on_name = [&](std::intptr_t) { fax::SetFaxFileName(*rec_, taken); };
  Touch(taken, "first");
  Touch(dir_.File("12240002.APF"), "second");
  ASSERT_TRUE(fax::CreateApfFile(*rec_));
  EXPECT_EQ(fr().FaxFileName.str(), dir_.File("12240003.APF"));
  EXPECT_EQ(ReadFile(taken), "first");
  fax::CloseApfFile(*rec_);
  EXPECT_EQ(ReadFile(dir_.File("12240003.APF")).size(), 64u);

  // An unanswered query (no window) falls back to the naming mode.
  fr().HandlerWindow = 0;
  // Clears the name left by the creation above, so that the name checked below comes from the
  // fallback.
  fr().FaxFileName.Clear();
  fr().DestinationDir.Assign(dir_.path());
  fr().FallbackNaming = fax::fnmByCount;
  ASSERT_TRUE(fax::CreateApfFile(*rec_));
  EXPECT_EQ(fr().FaxFileName.str(), dir_.File("FAX0001.APF"));
  fax::CloseApfFile(*rec_);
}

TEST_F(NamingTest, MissingFolderGivesPathNotFound) {
  fr().FaxFileName.Assign(dir_.path() + "/nofolder/x.APF");
  fax_test::EventWindow window;
  fr().HandlerWindow = window.id();
  window.on_name = [](std::intptr_t) {};  // keeps the name set above
  EXPECT_FALSE(fax::CreateApfFile(*rec_));
  EXPECT_EQ(fr().LastError, -3);
}

// The writer on a file of the temporary folder, without a port.
class ApfWriterTest : public NamingTest {
 protected:
  // The identifier has to be in the record before pages are finished, as the file header takes it
  // from there. A failed assertion returns from this helper, not from the calling test.
  void Create(const std::string& remote_id) {
    fr().RemoteID.Assign(remote_id);
    ASSERT_TRUE(fax::CreateApfFile(*rec_));
  }
  void SetUp() override {
    // Must run first: it creates the record that fr() dereferences.
    NamingTest::SetUp();
    // No window: the name query goes unanswered and the fallback names the
    // file in the folder.
    fr().DestinationDir.Assign(dir_.path());
    fr().FallbackNaming = fax::fnmByCount;
    path_ = dir_.File("FAX0001.APF");
  }
  // One page of `n` bytes of value `v`, finished in the file.
  void WritePage(std::size_t n, std::uint8_t v, bool fine) {
    // Resolution and page number are set before the page is begun. PutPageByte does not count
    // received bytes, so the loop raises PageBytes itself. The flush comes before FinishApfPage so
    // that the bytes still buffered are in the file when the page is closed.
    rec_->SessionData->IsFine = fine;
    ++fr().CurrentPage;
    ASSERT_EQ(fax::BeginApfPage(*rec_), 0);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(fax::PutPageByte(*rec_, v));
      ++fr().PageBytes;
    }
    ASSERT_EQ(fax::FlushPageBuffer(*rec_), 0);
    ASSERT_EQ(fax::FinishApfPage(*rec_), 0);
  }
  std::string path_;
};

TEST_F(ApfWriterTest, ThreePagesHeadersAndOffsets) {
  Create("43\n1");  // kept as received, control character included
  // A new record starts at page 1 and WritePage increments first, so 0 makes the first page number
  // 1.
  fr().CurrentPage = 0;
  // One length crosses the 4096-byte write block, one is minimal and one fills a block exactly.
  const std::size_t len[3] = {5000, 1, 4096};
  WritePage(len[0], 0xA1, true);
  WritePage(len[1], 0xA2, false);
  WritePage(len[2], 0xA3, true);
  fax::CloseApfFile(*rec_);

  const std::string f = ReadFile(path_);
  // 112 is the 64-byte file header plus three page headers of 16 bytes.
  ASSERT_EQ(f.size(), 112 + len[0] + len[1] + len[2]);
  EXPECT_EQ(f.substr(0, 6), std::string("APF10\x1a"));
  EXPECT_EQ(Le16(f, 32), 3);
  EXPECT_EQ(Le32(f, 34), 64u);
  EXPECT_EQ(static_cast<std::uint8_t>(f[10]), 4);  // unpadded after the first page end
  EXPECT_EQ(f.substr(11, 20), "43\n1                ");
  EXPECT_EQ(f[31], 0);
  // Each page starts after the previous header and data: 64, then 64 + 16 + 5000 = 5080, then 5080
  // + 16 + 1 = 5097.
  const std::size_t at[3] = {64, 80 + len[0], 96 + len[0] + len[1]};
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(Le32(f, at[p]), len[p]) << p;
    EXPECT_EQ(Le16(f, at[p] + 4), p == 1 ? 0 : fax::pfFineResolution) << p;
    EXPECT_EQ(static_cast<std::uint8_t>(f[at[p] + 16]), 0xA1 + p) << p;
  }
  // The stamp is in DOS format and local time: years since 1980 from bit 25 up, the month in the
  // four bits from 21. A year of 2026 is stored as 46.
  const std::uint32_t dos = Le32(f, 6);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  EXPECT_EQ(dos >> 25, static_cast<std::uint32_t>(tm.tm_year + 1900 - 1980));
  EXPECT_EQ((dos >> 21) & 15, static_cast<std::uint32_t>(tm.tm_mon + 1));
}

TEST_F(ApfWriterTest, NewFileHeaderPadsTheIdentifierAndSeekChecksPages) {
  Create("");
  std::string f = ReadFile(path_);
  ASSERT_EQ(f.size(), 64u);
  // A new file has a full-length identifier of 20 blanks; after the first finished page the length
  // byte becomes that of the received identifier, here 0.
  EXPECT_EQ(static_cast<std::uint8_t>(f[10]), 20);
  EXPECT_EQ(f.substr(11, 20), std::string(20, ' '));
  EXPECT_EQ(Le16(f, 32), 0);
  EXPECT_EQ(fax::SeekApfPage(*rec_, 1), fax::kErrReadPastEnd);
  fr().CurrentPage = 0;
  WritePage(10, 1, false);
  EXPECT_EQ(fax::SeekApfPage(*rec_, 0), fax::kErrReadPastEnd);
  EXPECT_EQ(fax::SeekApfPage(*rec_, 2), fax::kErrReadPastEnd);
  // A page count that claims more than the file holds: the walk stops short.
  rec_->SessionData->FileHeader.PageCount = 3;
  // Page 1 ends at 64 + 16 + 10 = 90, which is also the end of the file, so there is no header to
  // read for page 2 and page 3 is never reached.
  EXPECT_EQ(fax::SeekApfPage(*rec_, 3), fax::kErrReadPastEnd);
  f = ReadFile(path_);
  EXPECT_EQ(static_cast<std::uint8_t>(f[10]), 0);  // no identifier received
}

TEST_F(ApfWriterTest, HeadersAreCurrentWhenTheProcessIsKilledBetweenPages) {
  Create("1");
  // The child inherits the record and the open file. SIGKILL lets no destructor or flush run, so
  // the parent sees just what had already been written.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fr().CurrentPage = 0;
    WritePage(300, 7, false);
    WritePage(200, 8, false);
    ++fr().CurrentPage;
    fax::BeginApfPage(*rec_);  // a third page begun, never finished
    // 50 bytes stay below the 4096-byte block, so they are still in memory when the process dies.
    for (int i = 0; i < 50; ++i) fax::PutPageByte(*rec_, 9);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string f = ReadFile(path_);
  EXPECT_EQ(Le16(f, 32), 2);
  EXPECT_EQ(Le32(f, 64), 300u);
  EXPECT_EQ(Le32(f, 80 + 300), 200u);
  EXPECT_EQ(f.size(), 64u + 16 + 300 + 16 + 200 + 16);  // the begun page: header only
  // The third header is at 64 + 16 + 300 + 16 + 200 = 596, and its length is still 0 because the
  // page was not finished.
  EXPECT_EQ(Le32(f, 96 + 500), 0u);
}

TEST_F(ApfWriterTest, ShortWritesGiveTheirCodesAndDataLengthMatchesTheFile) {
  {
    // Ten bytes cannot hold the 64-byte header, so creation itself fails. The block ends the limit
    // before the next part begins.
    FileSizeLimit limit(10);
    fr().FaxFileName.Clear();
    EXPECT_FALSE(fax::CreateApfFile(*rec_));
    EXPECT_EQ(fr().LastError, fax::kErrDiskFull);  // the header at creation: -101
  }
  fax::CloseApfFile(*rec_);
  // A leftover file would make the next creation move on to another name, while the checks below
  // read path_.
  std::remove(path_.c_str());

  fax_test::EventWindow window;
  fr().HandlerWindow = window.id();
  window.on_name = [&](std::intptr_t) { fax::SetFaxFileName(*rec_, path_); };
  Create("");
  fr().CurrentPage = 1;
  ASSERT_EQ(fax::BeginApfPage(*rec_), 0);
  {
    // Room for both headers, one full block and 1000 bytes of the second, so the second block
    // write is cut short.
    FileSizeLimit limit(64 + 16 + 4096 + 1000);
    bool ok = true;
    for (int i = 0; i < 2 * 4096 && ok; ++i) {
      ok = fax::PutPageByte(*rec_, 0x55);
      if (ok) ++fr().PageBytes;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(fr().LastError, fax::kErrDeviceWrite);  // a write cut short: -160
    // The code travels as an unsigned 16-bit value: -160 becomes 0xFF60.
    EXPECT_EQ(window.Events().back(), (fax_test::Event{fax::kMsgFaxError, 0xFFFF & -160u}));
    EXPECT_EQ(rec_->SessionData->PageBufCount, 0);
  }
  ASSERT_EQ(fax::FinishApfPage(*rec_), 0);
  fax::CloseApfFile(*rec_);
  const std::string f = ReadFile(path_);
  EXPECT_EQ(f.size(), 64u + 16 + 4096 + 1000);
  // PageBytes has counted nearly two blocks by now; the page header must instead say 4096 + 1000 =
  // 5096, or a reader would look for the next page beyond the end of the file.
  EXPECT_EQ(Le32(f, 64), 4096u + 1000);  // the bytes in the file, not those received
  EXPECT_EQ(Le16(f, 32), 1);
}

// The page data reader on a port.
class PageDataTest : public ::testing::Test {
 protected:
  // The input buffer is larger than the fixture's default because Feed waits until all its bytes
  // are in the port unread, including the two bursts fed at once below.
  PageDataTest() : engine_(10.0, 32768) {}
  void SetUp() override {
    fax::TSessionData& sd = engine_.sd();
    // Opens the file directly instead of through CreateApfFile, so there is no file header: the
    // page header is at offset 0 and the data starts at 16.
    ASSERT_EQ(sd.ApfFile.CreateExclusive(path_), 0);
    ASSERT_EQ(fax::BeginApfPage(engine_.rec()), 0);
  }
  std::string PageData() {
    const std::string f = ReadFile(path_);
    return f.size() > 16 ? f.substr(16) : std::string();
  }
  TempDir dir_;
  // Uses dir_, so it must be declared after it. engine_ comes last and is therefore destroyed
  // before the folder is removed.
  std::string path_ = dir_.File("page.apf");
  fax_test::EngineFixture engine_;
};

TEST_F(PageDataTest, DleTable) {
  // DLE (0x10) escapes the byte after it: DLE DLE stores one DLE, DLE ETX (0x03) ends the page,
  // and before another byte the DLE is dropped. In 10 10 03 the second DLE is used up by the pair,
  // so 03 is data. The case with two calls checks that a pending DLE is remembered between calls.
  const struct {
    std::vector<std::string> calls;  // input per call
    std::string stored;              // data bytes in the file
    bool ended;
  } cases[] = {
      {{std::string("\x10\x10", 2)}, std::string("\x10", 1), false},
      {{std::string("\x10\x10\x03", 3)}, std::string("\x10\x03", 2), false},
      {{std::string("\x10\x41", 2)}, "A", false},
      {{std::string("ab\x10", 3), std::string("\x03", 1)}, "ab", true},
      {{std::string("\x10\x03", 2)}, "", true},
  };
  for (const auto& c : cases) {
    engine_.sd().ApfFile.Close();  // a fresh page on a fresh file
    std::remove(path_.c_str());
    ASSERT_EQ(engine_.sd().ApfFile.CreateExclusive(path_), 0);
    ASSERT_EQ(fax::BeginApfPage(engine_.rec()), 0);
    bool ended = false;
    for (const std::string& in : c.calls) {
      engine_.Feed(in);
      ended = fax::CollectPageData(engine_.rec());
    }
    // On a page end CollectPageData has already written the rest; otherwise the bytes are still
    // buffered and the file would look empty.
    if (!ended) fax::FlushPageBuffer(engine_.rec());
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(PageData(), c.stored);
    EXPECT_EQ(engine_.fr().PageBytes, static_cast<std::int32_t>(c.stored.size()));
  }
}

TEST_F(PageDataTest, WritesInBlocksOf4096) {
  engine_.Feed(std::string(4095, 'x'));
  EXPECT_FALSE(fax::CollectPageData(engine_.rec()));
  EXPECT_EQ(engine_.sd().PageBufCount, 4095);
  EXPECT_EQ(engine_.sd().PageDataWritten, 0u);
  engine_.Feed("y");
  EXPECT_FALSE(fax::CollectPageData(engine_.rec()));
  EXPECT_EQ(engine_.sd().PageBufCount, 0);  // written when the 4096th byte came
  EXPECT_EQ(engine_.sd().PageDataWritten, 4096u);
  // The page ends with an empty buffer, and the end marker must add nothing to the file.
  engine_.Feed(std::string("\x10\x03", 2));
  EXPECT_TRUE(fax::CollectPageData(engine_.rec()));
  EXPECT_EQ(PageData().size(), 4096u);
}

std::atomic<int> g_timeouts{0};
std::atomic<std::uint32_t> g_timeout_handle{0};
// A plain function without captures, hence the globals. Triggers of other timers are filtered out
// by handle.
void CountTimeouts(std::uint32_t msg, std::uint32_t wparam, std::uint32_t) {
  if (msg == platform::kTriggerTimer && wparam == g_timeout_handle) ++g_timeouts;
}

TEST_F(PageDataTest, BurstLimitAndTheTimeoutArmedOnlyWhenInputRanOut) {
  platform::Dispatcher& d = engine_.dispatcher();
  engine_.fr().TimeoutTrigger = d.AddTimerTrigger();
  g_timeout_handle = engine_.fr().TimeoutTrigger;
  g_timeouts = 0;
  d.RegisterProcTriggerHandler(CountTimeouts);
  engine_.sd().ReplyTicks = 2;
  // Two full bursts and one byte more: the first two calls stop at the limit with input left, and
  // the third one empties the port.
  engine_.Feed(std::string(2 * fax::PageDataBurst + 1, 'z'));
  for (int call = 0; call < 2; ++call) {
    EXPECT_FALSE(fax::CollectPageData(engine_.rec()));
    EXPECT_EQ(engine_.fr().PageBytes, (call + 1) * fax::PageDataBurst);
  }
  // Three times ReplyTicks: a timeout armed by one of the first two calls would have fired by now.
  platform::DelayTicks(6);
  EXPECT_EQ(g_timeouts, 0);
  EXPECT_FALSE(fax::CollectPageData(engine_.rec()));
  EXPECT_EQ(engine_.fr().PageBytes, 2 * fax::PageDataBurst + 1);
  // Waits in single ticks with an upper bound, so a timeout that never comes fails the test
  // instead of hanging it.
  for (int i = 0; i < 200 && g_timeouts == 0; ++i) platform::DelayTicks(1);
  EXPECT_EQ(g_timeouts, 1);
  d.DeregisterProcTriggerHandler(CountTimeouts);
}

}  // namespace

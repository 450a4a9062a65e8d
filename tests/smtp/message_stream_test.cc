// The message stream alone: header lines and their handler, body lines,
// dot-stuffing, the MIME parts and base64 lines of attachments, and the
// files it refuses.
#include "platform/smtp/smtp_message.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/smtp/smtp_errors.h"
#include "tests/support/scratch_dir.h"

namespace platform {
namespace {

// The sender and recipient are equal here, so tests tell the two header lines apart by their
// "From:" and "To:" prefixes.
const SmtpMessageFields kFields = {"fax@example.com", "fax@example.com", "{Quorvantis}", "iso-8859-1"};
const std::string kComments = "\r\nComments: This is a test";

// The forwarding run's header-line handler: a From line takes the Comments
// line when it and the terminating NUL still fit into the buffer.
void AddComments(char* buffer, int size) {
  if (::strncasecmp(buffer, "From:", 5) != 0) return;
  // The Comments text has 26 characters with its leading CR LF, so a From line of 997 characters
  // needs 997 + 26 + 1 = 1024 bytes.
  if (std::strlen(buffer) + kComments.size() + 1 <= static_cast<std::size_t>(size)) {
    std::strcat(buffer, kComments.c_str());
  }
}

// Body lines from a list; `more` cleared after the last.
SmtpBodyLineHandler Lines(std::vector<std::string> lines, std::vector<int>* numbers = nullptr) {
  // The list is copied into the handler, which may therefore outlive this call, but `numbers`
  // stays a plain pointer and must outlive the stream. Line numbers start at 1. With two lines the
  // third call clears `more`, and the text it leaves in the buffer must not reach the wire.
  return [lines, numbers](int n, char* buffer, int size, bool& more) {
    if (numbers) numbers->push_back(n);
    if (n > static_cast<int>(lines.size())) {
      std::strcpy(buffer, "not sent");
      more = false;
      return;
    }
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", lines[static_cast<std::size_t>(n - 1)].c_str());
  };
}

std::string Drain(SmtpMessageStream& stream) {
  // Produce appends to the string, so one string passed to every call collects the whole message.
  std::string out;
  while (!stream.Finished()) stream.Produce(&out);
  return out;
}

// The stream's lines, split at CR LF (the last, after the final ".", empty).
std::vector<std::string> WireLines(const std::string& wire) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Only CR LF ends a line here; a lone CR or LF stays inside the line's text. Whatever follows
  // the last CR LF is not returned but reported as a failure.
  for (std::size_t crlf; (crlf = wire.find("\r\n", at)) != std::string::npos; at = crlf + 2) {
    lines.push_back(wire.substr(at, crlf - at));
  }
  EXPECT_EQ(at, wire.size()) << "the stream ends without CR LF";
  return lines;
}

TEST(SmtpMessageStream, HeaderLinesInOrderEditedInPlace) {
  std::vector<int> sizes;
  SmtpMessageStream stream(kFields, {},
                           [&](char* buffer, int size) {
                             sizes.push_back(size);
                             AddComments(buffer, size);
                           },
                           Lines({"{FaxSender}=REMOTE", "{FaxDate}=12/19/2026 04:32 AM"}));
  const std::vector<std::string> lines = WireLines(Drain(stream));
  // Six header lines, the added Comments line, the blank separator, two body lines and the final
  // dot make 11. The assertion also guards the fixed indexes below.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "From: fax@example.com");
  EXPECT_EQ(lines[1], "Comments: This is a test");
  EXPECT_EQ(lines[2], "To: fax@example.com");
  EXPECT_EQ(lines[3], "Subject: {Quorvantis}");
  EXPECT_EQ(lines[4], "Mime-Version: 1.0");
  EXPECT_EQ(lines[5], "Content-Type: text/plain; charset=\"iso-8859-1\"");
  ASSERT_EQ(lines[6].rfind("Date: ", 0), 0u);
  const QDateTime date = QDateTime::fromString(QString::fromStdString(lines[6].substr(6)), Qt::RFC2822Date);
  ASSERT_TRUE(date.isValid()) << lines[6];
  // The Date line is made while the test runs, so it is compared with the clock, with ten minutes
  // of slack either way.
  EXPECT_LT(std::abs(date.secsTo(QDateTime::currentDateTime())), 600);
  EXPECT_EQ(lines[7], "");
  EXPECT_EQ(lines[8], "{FaxSender}=REMOTE");
  EXPECT_EQ(lines[9], "{FaxDate}=12/19/2026 04:32 AM");
  EXPECT_EQ(lines[10], ".");
  // Six calls for seven lines: Comments travels inside the From buffer and gets no handler call of
  // its own.
  EXPECT_EQ(sizes, std::vector<int>(6, kSmtpHeaderLineBufferSize));
}

TEST(SmtpMessageStream, FromLineTooLongForCommentsIsSentUnchanged) {
  // "From: " + address + Comments + NUL fills the buffer exactly at 997.
  struct Case {
    std::size_t line_length;
    bool comments;
    int buffer_size;
  };
  // One more character than 997 would need 1025 bytes, so the handler leaves the line alone. A
  // line of 1500 gets a buffer of just its length plus the NUL, which leaves no room for Comments
  // either.
  const Case cases[] = {
      {997, true, kSmtpHeaderLineBufferSize},
      {998, false, kSmtpHeaderLineBufferSize},
      {1023, false, kSmtpHeaderLineBufferSize},
      {1500, false, 1501},  // longer than the buffer: passed whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line_length);
    SmtpMessageFields fields = kFields;
    // The 6 is the length of "From: " and the 12 that of "@example.com", so the finished line has
    // exactly `line_length` characters; for 997 that takes 979 letters.
    fields.from = std::string(c.line_length - 6 - 12, 'a') + "@example.com";
    int size_seen = 0;
    SmtpMessageStream stream(fields, {},
                             [&](char* buffer, int size) {
                               if (std::strncmp(buffer, "From:", 5) == 0) size_seen = size;
                               AddComments(buffer, size);
                             },
                             nullptr);
    const std::vector<std::string> lines = WireLines(Drain(stream));
    EXPECT_EQ(lines[0], "From: " + fields.from);
    EXPECT_EQ(lines[1] == "Comments: This is a test", c.comments);
    EXPECT_EQ(size_seen, c.buffer_size);
  }
}

TEST(SmtpMessageStream, BodyLinesNumberedStuffedAndFlattened) {
  std::vector<int> numbers;
  SmtpMessageStream stream(kFields, {}, nullptr,
                           Lines({".", ".x", "a.b", "", "cr\rlf\nboth\r\n", ".."}, &numbers));
  const std::vector<std::string> lines = WireLines(Drain(stream));
  // Six header lines and the blank line come before the body, hence the 7.
  const std::vector<std::string> body(lines.begin() + 7, lines.end());
  // A dot is doubled only at the start of a line, so "a.b" is unchanged. CR and LF each become one
  // space, which is why the closing CR LF of the fifth line leaves two.
  EXPECT_EQ(body, (std::vector<std::string>{"..", "..x", "a.b", "", "cr lf both  ", "...", "."}));
  // The seventh call is the one that ends the body.
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(SmtpMessageStream, HeaderLineLeftWithLineBreaksIsSentAsGivenButStuffed) {
  SmtpMessageStream stream(kFields, {},
                           [](char* buffer, int) {
                             // Unlike body lines, a header line keeps the breaks its handler put
                             // in. A dot after a bare LF is doubled just as one after CR LF.
                             if (std::strncmp(buffer, "To:", 3) == 0) std::strcpy(buffer, "To: a\r\n.b\n.c");
                           },
                           nullptr);
  const std::string wire = Drain(stream);
  EXPECT_NE(wire.find("\r\nTo: a\r\n..b\n..c\r\n"), std::string::npos) << wire;
}

// The boundary of a multipart message's Content-Type line ("" if none).
std::string Boundary(const std::vector<std::string>& lines) {
  const std::string prefix = "Content-Type: multipart/mixed; boundary=\"";
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) == 0 && l.back() == '"') return l.substr(prefix.size(), l.size() - prefix.size() - 1);
  }
  return "";
}

class AttachmentTest : public ::testing::Test {
 protected:
  // Opening the file truncates it, so a test can reuse a name for new contents. The temporary
  // stream is closed at the end of its statement, before the path is returned.
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  test_support::ScratchDir dir_{"smtp-message"};
};

std::string RandomBytes(std::size_t n, unsigned seed) {
  // The generator's sequence is fixed by the C++ standard, so a given seed yields the same bytes
  // on each run and a failing size can be repeated.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(AttachmentTest, Base64LinesOfEverySizeDecodeToTheFile) {
  const std::size_t piece = SmtpMessageStream::kRawPieceBytes;
  // A full line holds 57 raw bytes as 76 characters. 56 bytes still fill 76 with one "=", while 58
  // spill 4 characters onto a second line. The sizes around `piece` check that no padding or short
  // line appears where one raw piece meets the next.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{56}, std::size_t{57},
                           std::size_t{58}, piece - 1, piece, piece + 1, 3 * piece + 100}) {
    SCOPED_TRACE(size);
    const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    const std::string path = WriteFile("f.bin", bytes);
    SmtpMessageStream stream(kFields, {path}, nullptr, Lines({"text"}));
    const std::vector<std::string> lines = WireLines(Drain(stream));
    // The part's lines run from the blank line after its header to the
    // closing boundary; all but the last have 76 characters.
    const std::string closing = "--" + Boundary(lines) + "--";
    auto it = std::find(lines.begin(), lines.end(), "Content-Disposition: attachment; filename=\"f.bin\"");
    ASSERT_NE(it, lines.end());
    // Stepping onto the blank line here lets the loop below start at the first base64 line.
    ASSERT_EQ(*++it, "");
    const auto end = std::find(it, lines.end(), closing);
    ASSERT_NE(end, lines.end());
    std::string base64;
    for (++it; it != end; ++it) {
      if (it + 1 != end) {
        EXPECT_EQ(it->size(), 76u);
      }
      EXPECT_LE(it->size(), 76u);
      base64 += *it;
    }
    // By default fromBase64 skips characters it does not know, so a correct result alone would not
    // prove the line layout; the length checks above do that.
    const QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(base64));
    EXPECT_TRUE(decoded.toStdString() == bytes);
  }
}

TEST_F(AttachmentTest, ProducedInPiecesNotWholeFiles) {
  // Base64 with its line ends turns these 4 MiB into about 5.7 million characters, far more than
  // one piece may hold.
  const std::string path = WriteFile("big.bin", RandomBytes(4 * 1024 * 1024, 1));
  SmtpMessageStream stream(kFields, {path}, nullptr, nullptr);
  std::size_t largest = 0;
  int pieces = 0;
  while (!stream.Finished()) {
    // A fresh string for each call makes its size that of one piece and not the running total.
    std::string piece;
    stream.Produce(&piece);
    largest = std::max(largest, piece.size());
    ++pieces;
  }
  EXPECT_GT(pieces, 40);
  EXPECT_LT(largest, 2 * SmtpMessageStream::kPieceBytes);
}

// The descriptors of this process open on `path`.
int OpenOn(const std::string& path) {
  int n = 0;
  // Each entry links to the open file's resolved absolute path, so `path` must be written in that
  // form to match. A descriptor that has gone by the time its link is read gives an error and an
  // empty path, which counts as no match.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(fd.path(), error) == path) ++n;
  }
  return n;
}

// A queue of many faxes holds one descriptor at a time, not one per fax:
// each file is opened when its part begins and closed at its end, and none
// is open before the first piece or after the last.
TEST_F(AttachmentTest, AttachmentsAreOpenedOneAtATimeWhileTheyAreSent) {
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    // The counts are taken between Produce calls. Three raw pieces per file keep it open across
    // calls, where a small file might be opened and closed within one.
    files.push_back(WriteFile("f" + std::to_string(i) + ".APF", RandomBytes(3 * SmtpMessageStream::kRawPieceBytes, static_cast<unsigned>(i))));
  }
  auto open_now = [&] {
    std::vector<int> counts;
    for (const std::string& f : files) counts.push_back(OpenOn(f));
    return counts;
  };
  SmtpMessageStream stream(kFields, files, nullptr, Lines({"x"}));
  EXPECT_EQ(open_now(), (std::vector<int>{0, 0, 0, 0})) << "opened before anything was sent";
  std::string wire;
  int most_open = 0;
  std::vector<bool> seen_open(files.size(), false);
  while (!stream.Finished()) {
    stream.Produce(&wire);
    const std::vector<int> counts = open_now();
    int open = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      open += counts[i];
      if (counts[i] > 0) seen_open[i] = true;
    }
    most_open = std::max(most_open, open);
  }
  EXPECT_EQ(most_open, 1);
  // The limit of one would also hold if some files were never opened; this shows that each of the
  // four was.
  EXPECT_EQ(seen_open, std::vector<bool>(files.size(), true));
  EXPECT_EQ(open_now(), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(AttachmentTest, MultipartLayoutAndNames) {
  const std::string a = WriteFile("a.APF", "aaaa");
  const std::string b = WriteFile("faxes\\12190001.APF", "bb");  // a backslash in the name
  // Names are trimmed and blank entries skipped, so four entries give two attachments. The
  // backslash is an ordinary character in a Linux file name, yet the part's name starts after it,
  // as it would after a slash.
  SmtpMessageStream stream(kFields, {"  " + a + " ", "", " ", b}, nullptr, Lines({"one"}));
  const std::vector<std::string> lines = WireLines(Drain(stream));
  ASSERT_EQ(lines[3], "Mime-Version: 1.0");
  const std::string boundary = Boundary(lines);
  ASSERT_FALSE(boundary.empty());
  // The list starts at the blank line after the six header lines.
  const std::vector<std::string> body(lines.begin() + 6, lines.end());
  // "aaaa" is a group of three bytes, "YWFh", and a single byte, "YQ==". An empty line stands
  // between the text part and the next boundary, but none follows the base64 lines.
  const std::vector<std::string> want = {
      "",
      "This is a multi-part message in MIME format.",
      "",
      "--" + boundary,
      "Content-Type: text/plain; charset=\"iso-8859-1\"",
      "Content-Transfer-Encoding: 8bit",
      "",
      "one",
      "",
      "--" + boundary,
      "Content-Type: application/octet-stream; name=\"a.APF\"",
      "Content-Transfer-Encoding: base64",
      "Content-Disposition: attachment; filename=\"a.APF\"",
      "",
      "YWFhYQ==",
      "--" + boundary,
      "Content-Type: application/octet-stream; name=\"12190001.APF\"",
      "Content-Transfer-Encoding: base64",
      "Content-Disposition: attachment; filename=\"12190001.APF\"",
      "",
      "YmI=",
      "--" + boundary + "--",
      ".",
  };
  EXPECT_EQ(body, want);
}

TEST_F(AttachmentTest, MissingFileRaisesBeforeAnyHandlerRuns) {
  const std::string present = WriteFile("present.APF", "x");
  const std::string missing = dir_.File("faxes/12190002.APF");
  bool called = false;
  // The error text quotes the trimmed name, so the space and tab around the second one are gone.
  const std::pair<std::string, std::string> cases[] = {
      {missing, "File not found '" + missing + "'"},
      {" " + missing + "\t", "File not found '" + missing + "'"},
      {dir_.path(), "File not found '" + dir_.path() + "'"},  // a folder is no file
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    try {
      // The constructor itself must throw, since Produce is never called here. The existing file
      // comes first, so the check has to go on past a good entry.
      SmtpMessageStream stream(kFields, {present, name}, [&](char*, int) { called = true; },
                               Lines({"x"}));
      ADD_FAILURE() << "no exception";
    } catch (const ESmtpException& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace platform

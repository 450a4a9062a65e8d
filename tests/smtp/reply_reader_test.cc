// The reply reader alone: reply lines, where a reply ends, malformed and
// overlong lines, and lines cut anywhere by the network.
#include "platform/smtp/smtp_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// The truncated flag is not part of this comparison; the tests of the length limit look at it
// directly.
struct Expected {
  int code;
  bool last;
  bool malformed;
  std::string text;
};

// Next returns false once no finished line is left, so an unfinished one stays in the reader and
// does not show up here.
std::vector<Expected> ReadAll(SmtpReplyReader& reader) {
  std::vector<Expected> got;
  SmtpReplyLine line;
  while (reader.Next(&line)) got.push_back({line.code, line.last, line.malformed, line.text});
  return got;
}

bool operator==(const Expected& a, const Expected& b) {
  return a.code == b.code && a.last == b.last && a.malformed == b.malformed && a.text == b.text;
}

// GoogleTest finds this through the argument's type and uses it to show a mismatch as readable
// fields.
void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{" << e.code << (e.last ? " last" : "") << (e.malformed ? " malformed" : "") << " '"
      << e.text << "'}";
}

struct Case {
  const char* name;
  // A std::string with an explicit length can carry a NUL. The last case passes 9, counting the
  // NUL and the CR LF, and expects 7 characters of text back.
  std::string input;
  std::vector<Expected> lines;
};

const std::vector<Case>& Cases() {
  // A hyphen after the three digits means that more lines follow; a space or the end of the line
  // closes the reply. A malformed line has code 0 and also counts as last, so a caller waiting for
  // the end of a reply is not left waiting.
  static const std::vector<Case> cases = {
      {"single line", "220 zylo ready\r\n", {{220, true, false, "220 zylo ready"}}},
      {"multi-line reply",
       "250-first\r\n250-second\r\n250 third\r\n",
       {{250, false, false, "250-first"}, {250, false, false, "250-second"}, {250, true, false, "250 third"}}},
      {"code alone", "354\r\n", {{354, true, false, "354"}}},
      {"bare LF", "221 bye\n", {{221, true, false, "221 bye"}}},
      {"unfinished line waits", "250 o", {}},
      {"two replies at once", "250 a\r\n550 b\r\n", {{250, true, false, "250 a"}, {550, true, false, "550 b"}}},
      {"code of the closing line counts", "250-a\r\n451 b\r\n",
       {{250, false, false, "250-a"}, {451, true, false, "451 b"}}},
      {"garbage", "hello\r\n", {{0, true, true, "hello"}}},
      {"empty line", "\r\n", {{0, true, true, ""}}},
      {"two digits", "25 x\r\n", {{0, true, true, "25 x"}}},
      {"four digits", "2500 x\r\n", {{0, true, true, "2500 x"}}},
      {"letter in code", "2a0 x\r\n", {{0, true, true, "2a0 x"}}},
      {"NUL in text", std::string("250 a\0b\r\n", 9), {{250, true, false, std::string("250 a\0b", 7)}}},
  };
  return cases;
}

TEST(SmtpReplyReader, LinesAndReplyEnds) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    SmtpReplyReader whole;
    whole.Feed(c.input.data(), c.input.size());
    EXPECT_EQ(ReadAll(whole), c.lines);
    // The same bytes as the network may cut them: one at a time.
    SmtpReplyReader bytewise;
    // All bytes go in before the first Next, so the reader must queue several finished lines.
    for (char ch : c.input) bytewise.Feed(&ch, 1);
    EXPECT_EQ(ReadAll(bytewise), c.lines);
  }
}

TEST(SmtpReplyReader, OverlongLineKeepsItsStartAndTheNextLine) {
  const std::string text = "250 " + std::string(5000, 'x');
  const std::string input = text + "\r\n220 next\r\n";
  // With a cut of 1, CR and LF arrive in separate calls. With 7, the 5016 bytes take 717 calls,
  // the last with only 4, hence the std::min below.
  for (std::size_t cut : {std::size_t{1}, std::size_t{7}, input.size()}) {
    SCOPED_TRACE(cut);
    SmtpReplyReader reader;
    for (std::size_t at = 0; at < input.size(); at += cut) {
      reader.Feed(input.data() + at, std::min(cut, input.size() - at));
    }
    SmtpReplyLine line;
    ASSERT_TRUE(reader.Next(&line));
    EXPECT_EQ(line.code, 250);
    EXPECT_TRUE(line.truncated);
    // The excess is dropped, but the line still ends at its own CR LF, so the next reply is read
    // from its first character.
    EXPECT_EQ(line.text, text.substr(0, kMaxSmtpReplyLine));
    ASSERT_TRUE(reader.Next(&line));
    EXPECT_EQ(line.text, "220 next");
    EXPECT_FALSE(line.truncated);
    EXPECT_FALSE(reader.Next(&line));
  }
}

TEST(SmtpReplyReader, LineOfTheLimitIsWhole) {
  // The limit counts the code and its space, hence the 4 taken off, but not the CR LF.
  const std::string text = "250 " + std::string(kMaxSmtpReplyLine - 4, 'y');
  SmtpReplyReader reader;
  const std::string input = text + "\r\n";
  reader.Feed(input.data(), input.size());
  SmtpReplyLine line;
  ASSERT_TRUE(reader.Next(&line));
  EXPECT_FALSE(line.truncated);
  EXPECT_EQ(line.text, text);
}

TEST(SmtpReplyReader, ResetDropsWhatWasRead) {
  SmtpReplyReader reader;
  const std::string input = "250 a\r\n250 par";
  reader.Feed(input.data(), input.size());
  // Both the finished but unread "250 a" and the partial "250 par" must go. Otherwise the next
  // bytes would complete "250 partial" instead of giving the malformed "tial".
  reader.Reset();
  const std::string next = "tial\r\n220 b\r\n";
  reader.Feed(next.data(), next.size());
  EXPECT_EQ(ReadAll(reader), (std::vector<Expected>{{0, true, true, "tial"}, {220, true, false, "220 b"}}));
}

}  // namespace
}  // namespace platform

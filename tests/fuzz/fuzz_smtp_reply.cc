// Fuzzes the SMTP client's reply reader with server output: multi-line
// replies, overlong lines, bare LFs, NULs and garbage. Byte 0 picks the
// size of the pieces the input is fed in; the rest is the input. The lines
// read must not depend on how the network cut the bytes, and each must be
// bounded and consistent with its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/smtp/smtp_reply.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::vector<platform::SmtpReplyLine> Read(const char* data, std::size_t n, std::size_t piece) {
  platform::SmtpReplyReader reader;
  std::vector<platform::SmtpReplyLine> lines;
  for (std::size_t at = 0; at < n; at += piece) {
    reader.Feed(data + at, piece < n - at ? piece : n - at);
    platform::SmtpReplyLine line;
    while (reader.Next(&line)) lines.push_back(line);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const char* input = reinterpret_cast<const char*>(data + 1);
  const std::size_t n = size - 1;

  const std::vector<platform::SmtpReplyLine> whole = Read(input, n, n == 0 ? 1 : n);
  const std::vector<platform::SmtpReplyLine> cut = Read(input, n, piece);
  Check(whole.size() == cut.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const platform::SmtpReplyLine& a = whole[i];
    const platform::SmtpReplyLine& b = cut[i];
    Check(a.code == b.code && a.last == b.last && a.malformed == b.malformed &&
          a.truncated == b.truncated && a.text == b.text);
    Check(a.text.size() <= platform::kMaxSmtpReplyLine);
    Check(a.text.find('\n') == std::string::npos);
    if (a.malformed) {
      Check(a.code == 0 && a.last);
    } else {
      Check(a.text.size() >= 3 && IsDigit(a.text[0]) && IsDigit(a.text[1]) && IsDigit(a.text[2]));
      Check(a.code == (a.text[0] - '0') * 100 + (a.text[1] - '0') * 10 + (a.text[2] - '0'));
      Check(a.last == (a.text.size() == 3 || a.text[3] == ' '));
    }
  }
  return 0;
}

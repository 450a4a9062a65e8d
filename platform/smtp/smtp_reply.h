// The reply reader of the SMTP client: splits what a server sends into
// reply lines and marks the line that ends each reply. A reply is one or
// more lines "ddd-text" closed by a line "ddd text" or a bare "ddd"; the
// code of a reply is the code of its closing line. Lines end with CR LF; a
// bare LF is taken as a line end too. Plain C++ without I/O: the client
// feeds the bytes it has read and takes the lines that are complete.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace platform {

// The longest reply line kept, line end excluded; the rest of a longer line
// is read and dropped (the limit of RFC 5321 is 512 octets with CR LF).
inline constexpr std::size_t kMaxSmtpReplyLine = 1024;

struct SmtpReplyLine {
  int code = 0;            // the three digits; 0 when malformed
  bool last = true;        // closes its reply (always true when malformed)
  bool malformed = false;  // not three digits followed by ' ', '-' or the line end
  bool truncated = false;  // longer than kMaxSmtpReplyLine; `text` holds its start
  std::string text;        // the whole line as received, without CR LF
};

class SmtpReplyReader {
 public:
  // Takes `n` received bytes. Lines completed by them become available to
  // Next; an unfinished line is kept (at most kMaxSmtpReplyLine bytes).
  void Feed(const char* data, std::size_t n);
  // Moves the oldest complete line into *line and returns true; false
  // (and *line untouched) when no complete line is waiting.
  bool Next(SmtpReplyLine* line);
  // Drops the lines and the unfinished line: a new connection begins.
  void Reset();

 private:
  void FinishLine();

  std::string partial_;  // the line being received
  bool partial_truncated_ = false;
  std::deque<SmtpReplyLine> lines_;
};

// Parses one line (without its line end) into code, last and malformed.
SmtpReplyLine ParseSmtpReplyLine(std::string text);

}  // namespace platform

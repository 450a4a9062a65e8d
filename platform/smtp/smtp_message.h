// The message the SMTP client sends after DATA, produced piece by piece as
// the connection takes it, so an attachment is read from its file while it
// is sent and never held whole in memory.
//
// The stream holds, with CR LF after every line and every line that begins
// with "." sent with the dot doubled:
//   header lines "From: ", "To: ", "Subject: ", "Mime-Version: 1.0", the
//   content type and "Date: " (RFC 5322), in this order, each passed to the
//   header-line handler first and sent as the handler leaves it, CR LF
//   included; then a blank line;
//   without attachments: the body lines, as text/plain in the charset;
//   with attachments: a multipart/mixed body (RFC 2045, RFC 2046) with a
//   text/plain part in the charset holding the body lines, then one part
//   per file in the given order: application/octet-stream named by the
//   file's base name (folders cut at "/" and at "\"), base64 in lines of
//   76 characters, Content-Disposition attachment with the same name;
//   and the final line ".".
// Body lines come from the body-line handler (line numbers from 1) until it
// clears `more`; the line it leaves then is not sent, and CR and LF in a
// body line are sent as blanks.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Size of the buffer a header line is passed in: this many bytes, or the
// line and its terminating NUL when the line is longer, so the handler can
// always see the whole line. Room left is room the handler may fill.
inline constexpr int kSmtpHeaderLineBufferSize = 1024;
// Size of the buffer a body line is written into, its NUL included.
inline constexpr int kSmtpBodyLineBufferSize = 1024;

struct SmtpMessageFields {
  std::string from;     // value of "From: "
  std::string to;       // value of "To: "
  std::string subject;  // value of "Subject: "
  std::string charset;  // charset of the text part
};

// The handler may change the NUL-terminated line in `buffer` in place.
using SmtpHeaderLineHandler = std::function<void(char* buffer, int buffer_size)>;
// The handler writes line `line_number` NUL-terminated into `buffer`, or
// clears `more` (set on entry) when there is no further line.
using SmtpBodyLineHandler =
    std::function<void(int line_number, char* buffer, int buffer_size, bool& more)>;

// The error a message stream raises for the attachment `name`: "File not
// found '" + the trimmed name + "'" when that is not an existing regular
// file; empty when the file can be attached or the trimmed name is empty
// (such a name is skipped).
std::string MissingAttachmentError(const std::string& name);

class SmtpMessageStream {
 public:
  // Takes the files of `files` (names trimmed, empty names skipped). Throws
  // ESmtpException "File not found '" + name + "'" when a name is not an
  // existing regular file; no handler is called and nothing is read before
  // Produce. Each file is opened only when its part begins and closed at
  // its end, so one descriptor at most is held at any time.
  SmtpMessageStream(SmtpMessageFields fields, const std::vector<std::string>& files,
                    SmtpHeaderLineHandler on_header_line, SmtpBodyLineHandler on_body_line);
  ~SmtpMessageStream();
  SmtpMessageStream(const SmtpMessageStream&) = delete;
  SmtpMessageStream& operator=(const SmtpMessageStream&) = delete;

  // Appends the next piece of the stream, about kPieceBytes or more, to
  // *out; the last piece ends with "." CR LF. Does nothing once Finished.
  // Throws what a handler throws, and ESmtpException naming the file when
  // an attachment cannot be opened or read.
  void Produce(std::string* out);
  bool Finished() const;

  // Bytes of attachment data read per step: 57 bytes make one base64 line.
  static constexpr std::size_t kRawPieceBytes = 57 * 1024;
  static constexpr std::size_t kPieceBytes = 64 * 1024;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace platform

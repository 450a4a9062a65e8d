// What the SMTP client reports besides the server's reply codes: the error
// codes of OnRequestDone for faults of the connection, and the exception
// its requests raise for settings it refuses or files it cannot read.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Error codes of OnRequestDone beside 0 (success) and the server's reply
// codes (200 to 599). Each fault ends the connection.
inline constexpr int kSmtpErrorSocket = 1000;        // any other socket error (host not found, ...)
inline constexpr int kSmtpErrorRefused = 1001;       // the server refused the connection
inline constexpr int kSmtpErrorTimeout = 1002;       // no connection or no reply in time
inline constexpr int kSmtpErrorNotConnected = 1003;  // the connection closed, or was never open
inline constexpr int kSmtpErrorBadReply = 1004;      // a reply line that is not "ddd text"

// Raised by the requests of TSmtpClient, before anything is sent, for a
// setting that could change a protocol line, a missing attachment ("File
// not found '" + name + "'"), a bad port or a request at the wrong time;
// and while a message is sent, for an attachment that can no longer be read.
class ESmtpException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace platform

// Where the SMTP client connects: its Host and Port texts turned into a host
// and a port number.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct SmtpServerAddress {
  std::string host;  // a name or an address, IPv6 without brackets
  std::uint16_t port = 0;
};

// Splits `host` and resolves the port. `host` is a host name or address,
// "host:port", "[v6-address]" or "[v6-address]:port", or a bare IPv6
// address ("::1", taken whole); a port given in `host` is used in place of
// `port`. A port is a decimal number 1 to 65535 or a service name looked up
// in the system's services database for TCP, where "smtp" is 25 when the
// database lacks it. Throws ESmtpException for an unknown service, a number
// out of range, or a "[" without its "]" or with something after it other
// than ":port".
SmtpServerAddress ResolveSmtpServer(const std::string& host, const std::string& port);

}  // namespace platform

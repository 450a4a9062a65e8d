#include "platform/smtp/host_port.h"

#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>

#include "platform/smtp/smtp_errors.h"

namespace platform {

namespace {

constexpr std::uint16_t kDefaultSmtpPort = 25;

std::uint16_t ResolvePort(const std::string& port) {
  if (!port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long value = 0;
    for (char c : port) {
      value = value * 10 + static_cast<unsigned long>(c - '0');
      if (value > 65535) break;
    }
    if (value >= 1 && value <= 65535) return static_cast<std::uint16_t>(value);
    throw ESmtpException("SMTP: port " + port + " is out of range");
  }
  // The services database is read on the GUI thread only, so the static
  // result of getservbyname is not shared.
  if (const servent* s = ::getservbyname(port.c_str(), "tcp")) {
    return ntohs(static_cast<std::uint16_t>(s->s_port));
  }
  if (port == "smtp") return kDefaultSmtpPort;
  throw ESmtpException("SMTP: unknown port '" + port + "'");
}

}  // namespace

SmtpServerAddress ResolveSmtpServer(const std::string& host, const std::string& port) {
  SmtpServerAddress address;
  std::string port_text = port;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    const bool port_follows = close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':';
    if (close == std::string::npos || (close + 1 < host.size() && !port_follows)) {
      throw ESmtpException("SMTP: bad host '" + host + "'");
    }
    address.host = host.substr(1, close - 1);
    if (port_follows) port_text = host.substr(close + 2);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    const std::size_t colon = host.find(':');
    address.host = host.substr(0, colon);
    port_text = host.substr(colon + 1);
  } else {
    address.host = host;
  }
  address.port = ResolvePort(port_text);
  return address;
}

}  // namespace platform

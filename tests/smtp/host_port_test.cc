// Host and Port of the SMTP client: the forms of Host and the port lookup.
#include "platform/smtp/host_port.h"

#include <gtest/gtest.h>

#include "platform/smtp/smtp_errors.h"

namespace platform {
namespace {

TEST(ResolveSmtpServer, FormsOfHostAndPort) {
  struct Case {
    const char* host;
    const char* port;
    const char* want_host;
    int want_port;
  };
  // A port written inside Host wins over the Port argument: "localhost:smtp" with "2525" gives 25.
  // An IPv6 address takes a port only when it stands in brackets; without them a trailing ":25"
  // stays part of the address and Port is used.
  const Case cases[] = {
      {"mail.example.com", "smtp", "mail.example.com", 25},
      {"mail.example.com", "2525", "mail.example.com", 2525},
      {"mail.example.com", "submission", "mail.example.com", 587},
      {"127.0.0.1:2526", "smtp", "127.0.0.1", 2526},
      {"localhost:smtp", "2525", "localhost", 25},
      {"[::1]:2527", "smtp", "::1", 2527},
      {"[::1]", "smtp", "::1", 25},
      {"::1", "smtp", "::1", 25},
      {"fe80::1:25", "smtp", "fe80::1:25", 25},
      {"", "smtp", "", 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.port);
    const SmtpServerAddress a = ResolveSmtpServer(c.host, c.port);
    EXPECT_EQ(a.host, c.want_host);
    EXPECT_EQ(a.port, c.want_port);
  }
}

TEST(ResolveSmtpServer, RefusesWhatCannotBeAPort) {
  // The numeric cases lie just outside 1 to 65535 or overflow a 64-bit integer. A colon with
  // nothing after it is refused too, so "h:" does not fall back to "smtp".
  const std::pair<const char*, const char*> cases[] = {
      {"h", "no-such-service"}, {"h", "0"}, {"h", "65536"}, {"h", "99999999999999999999"},
      {"h", ""}, {"h:", "smtp"}, {"[::1", "smtp"}, {"[::1]x", "smtp"}, {"[::1]:", "smtp"},
  };
  for (const auto& [host, port] : cases) {
    SCOPED_TRACE(std::string(host) + " / " + port);
    EXPECT_THROW(ResolveSmtpServer(host, port), ESmtpException);
  }
}

}  // namespace
}  // namespace platform

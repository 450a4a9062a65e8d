// The SMTP test server (smtp_test_server.py on aiosmtpd) for one test or
// benchmark, and the parse of what it stored (smtp_parse.py, Python's email
// package). Plain POSIX processes, no GoogleTest, so benchmarks use it too.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace smtp_test {

class TestSmtpServer {
 public:
  // Starts the server on 127.0.0.1 and a free port, storing into `store`
  // ("" discards messages), with `rules` ("stage=action", see the script)
  // for the first connection. Waits until it listens; throws
  // std::runtime_error when it cannot be started or says nothing in 60 s.
  // A `line_limit` above 0 raises the longest command and message line the
  // server takes (by default 512 and 1001 octets). A `size_limit` above 0
  // makes it refuse a message of more octets with 552 after its end.
  explicit TestSmtpServer(const std::string& store, const std::vector<std::string>& rules = {},
                          int line_limit = 0, int size_limit = 0);
  // Stops the server (SIGTERM) and waits for it.
  ~TestSmtpServer();
  TestSmtpServer(const TestSmtpServer&) = delete;
  TestSmtpServer& operator=(const TestSmtpServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT", as the client's Host.
  std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Runs `script` (a file of tests/smtp) with `args` under the system's
// python3 and waits for it. Returns its exit status, -1 when it did not run.
int RunTestScript(const std::string& script, const std::vector<std::string>& args);

// The path of `name` in tests/smtp.
std::string TestScriptPath(const std::string& name);

}  // namespace smtp_test

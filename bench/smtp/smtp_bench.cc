// TSmtpClient mailing a 3-page fine fax (about 140 KB, as the forwarding
// run sends it: HELO, MAIL FROM, RCPT TO, DATA with the MIME message and
// the fax in base64, QUIT) to a local aiosmtpd server, beside Python's
// smtplib sending the same message to the same server, one connection per
// mail. Time is wall-clock per mail; the counter client_cpu_ms is the
// sender's own CPU time per mail (ours: this process; smtplib: the peer's,
// building the message included on both sides). At the end the ratios
// TSmtpClient / smtplib are printed.
// Run: build/bench/smtp_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/core/message_loop.h"
#include "platform/smtp/smtp_client.h"
#include "tests/smtp/fax_attachment.h"
#include "tests/smtp/test_smtp_server.h"
#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kMailbox = "fax@example.com";

double CpuSeconds() {
  rusage u;
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// smtplib_peer.py with a pipe each way.
class SmtplibPeer {
 public:
  SmtplibPeer() {
    int to_peer[2], from_peer[2];
    if (::pipe2(to_peer, O_CLOEXEC) != 0 || ::pipe2(from_peer, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(to_peer[0], STDIN_FILENO);
      ::dup2(from_peer[1], STDOUT_FILENO);
      ::execl(ZYLO_PYTHON3, ZYLO_PYTHON3, SMTPLIB_PEER, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_peer[0]);
    ::close(from_peer[1]);
    in_ = ::fdopen(from_peer[0], "r");
    out_ = ::fdopen(to_peer[1], "w");
  }
  ~SmtplibPeer() {
    std::fclose(out_);
    std::fclose(in_);
    ::waitpid(pid_, nullptr, 0);
  }
  // Sends one mail; returns the peer's CPU seconds for it.
  double Send(int port, const std::string& file) {
    std::fprintf(out_, "send 127.0.0.1 %d %s\n", port, file.c_str());
    std::fflush(out_);
    char line[128];
    double cpu = 0;
    if (!std::fgets(line, sizeof line, in_) || std::sscanf(line, "ok %lf", &cpu) != 1) {
      throw std::runtime_error("the smtplib peer failed");
    }
    return cpu;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

struct Setup {
  Setup() : dir("smtp-bench"), fax(dir.File("12190001.APF")) {
    static int argc = 1;
    static char name[] = "smtp_bench";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives as long as the process
    fax_size = smtp_test::WriteFineFax(fax, 3).size();
    server = std::make_unique<smtp_test::TestSmtpServer>("");
  }
  test_support::ScratchDir dir;
  std::string fax;
  std::size_t fax_size = 0;
  std::unique_ptr<smtp_test::TestSmtpServer> server;
};

// Made on first use, ended by main so that the server stops with the run.
std::unique_ptr<Setup> g_setup;
Setup& Shared() {
  if (!g_setup) g_setup = std::make_unique<Setup>();
  return *g_setup;
}

struct Figures {
  double ms_per_mail = 0;
  double cpu_ms_per_mail = 0;
};
Figures g_ours, g_smtplib;

void BM_TSmtpClient(benchmark::State& state) {
  Setup& s = Shared();
  platform::TSmtpClient client(nullptr);
  client.SetHost(s.server->host_port());
  client.SetPort("smtp");
  client.SetRcptName({kMailbox});
  client.SetHdrFrom(kMailbox);
  client.SetHdrTo(kMailbox);
  client.SetHdrSubject("{Quorvantis}");
  client.SetSignOn(kMailbox);
  client.SetFromName(kMailbox);
  client.SetEmailFiles({s.fax});
  const std::string comments = "\r\nComments: This is a test";
  client.OnHeaderLine = [&](platform::TComponent*, char* buffer, int size) {
    if (std::strncmp(buffer, "From:", 5) == 0 &&
        std::strlen(buffer) + comments.size() + 1 <= static_cast<std::size_t>(size)) {
      std::strcat(buffer, comments.c_str());
    }
  };
  client.OnGetData = [](platform::TComponent*, int n, char* buffer, int size, bool& more) {
    const char* lines[] = {"{FaxSender}=REMOTE", "{FaxDate}=12/19/2026 04:32 AM"};
    if (n > 2) {
      more = false;
    } else {
      std::snprintf(buffer, static_cast<std::size_t>(size), "%s", lines[n - 1]);
    }
  };
  bool finished = false;
  int failures = 0;
  client.OnRequestDone = [&](platform::TComponent*, platform::TSmtpRequest kind, int error) {
    if (error != 0) ++failures;
    if (kind == platform::smtpConnect) {
      error == 0 ? client.Mail() : client.Quit();
    } else if (kind == platform::smtpMail) {
      client.Quit();
    } else {
      finished = true;
    }
  };
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  for (auto _ : state) {
    finished = false;
    client.Connect();
    if (!platform::RunMessagesUntil([&] { return finished; }, std::chrono::seconds(60))) {
      state.SkipWithError("no completion");
      return;
    }
  }
  if (failures != 0) state.SkipWithError("a request failed");
  const double n = static_cast<double>(state.iterations());
  g_ours.ms_per_mail = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
  g_ours.cpu_ms_per_mail = (CpuSeconds() - cpu0) * 1000 / n;
  state.counters["client_cpu_ms"] = g_ours.cpu_ms_per_mail;
  state.counters["fax_KB"] = static_cast<double>(s.fax_size) / 1024;
}
BENCHMARK(BM_TSmtpClient)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Smtplib(benchmark::State& state) {
  Setup& s = Shared();
  SmtplibPeer peer;
  double cpu = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) cpu += peer.Send(s.server->port(), s.fax);
  const double n = static_cast<double>(state.iterations());
  g_smtplib.ms_per_mail = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
  g_smtplib.cpu_ms_per_mail = cpu * 1000 / n;
  state.counters["client_cpu_ms"] = g_smtplib.cpu_ms_per_mail;
  state.counters["fax_KB"] = static_cast<double>(s.fax_size) / 1024;
}
BENCHMARK(BM_Smtplib)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  g_setup.reset();
  if (g_ours.ms_per_mail > 0 && g_smtplib.ms_per_mail > 0) {
    std::printf("TSmtpClient / smtplib: %.2f wall time per mail (%.2f ms vs %.2f ms), "
                "%.2f sender CPU per mail (%.2f ms vs %.2f ms)\n",
                g_ours.ms_per_mail / g_smtplib.ms_per_mail, g_ours.ms_per_mail, g_smtplib.ms_per_mail,
                g_ours.cpu_ms_per_mail / g_smtplib.cpu_ms_per_mail, g_ours.cpu_ms_per_mail,
                g_smtplib.cpu_ms_per_mail);
  }
  benchmark::Shutdown();
  return 0;
}

#include "platform/services/nmcli_backend.h"

#include <QStandardPaths>
#include <array>
#include <sstream>
#include <utility>

#include "platform/services/command_runner.h"

namespace platform {

namespace {

// nmcli's exit codes, as the layer's errors.
std::uint32_t ErrorOf(const CommandResult& r) {
  static constexpr std::array<std::pair<int, std::uint32_t>, 5> kExitCodes{{
      {0, 0},
      {3, kDialErrTimedOut},       // its own --wait passed
      {4, kDialErrConnectFailed},  // activation failed
      {8, kDialErrNoService},      // NetworkManager not running
      {10, kDialErrUnknownEntry},  // no such connection
  }};
  switch (r.outcome) {
    case CommandResult::Outcome::kExited:
      for (const auto& [code, error] : kExitCodes) {
        if (code == r.exit_code) return error;
      }
      return kDialErrCommand;
    case CommandResult::Outcome::kTimedOut:
      return kDialErrTimedOut;
    default:
      return kDialErrCommand;
  }
}

// The dial-up kinds of profile, as nmcli's TYPE column names them (these
// names are the same in its old and new spellings), each with the property
// that takes the dial's password, or null where the profile's stored
// secrets serve (a Bluetooth profile keeps its password in a gsm or cdma
// setting of its own, a WireGuard one has keys, not a password).
struct DialUpKind {
  const char* type;
  const char* password_property;
};
constexpr std::array<DialUpKind, 7> kDialUpKinds{{
    {"gsm", "gsm.password"},
    {"cdma", "cdma.password"},
    {"pppoe", "pppoe.password"},
    {"adsl", "adsl.password"},
    {"bluetooth", nullptr},
    {"vpn", "vpn.secrets.password"},
    {"wireguard", nullptr},
}};

const DialUpKind* KindOf(const std::string& type) {
  for (const DialUpKind& kind : kDialUpKinds) {
    if (type == kind.type) return &kind;
  }
  return nullptr;
}

}  // namespace

bool IsDialUpProfileType(const std::string& type) { return KindOf(type) != nullptr; }

std::vector<std::string> SplitTerseLine(const std::string& line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    if (ch == '\\' && i + 1 < line.size()) {
      fields.back() += line[++i];
    } else if (ch == ':') {
      fields.emplace_back();
    } else {
      fields.back() += ch;
    }
  }
  return fields;
}

std::uint32_t NmcliBackend::ListProfiles(bool active_only, std::vector<Profile>* profiles) {
  std::vector<std::string> args = {"-t", "-f", "NAME,TYPE", "connection", "show"};
  if (active_only) args.push_back("--active");
  CommandOptions run;
  run.timeout = options_.list_timeout;
  const CommandResult r = RunCommand(options_.program, args, run);
  if (const std::uint32_t error = ErrorOf(r)) return error;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields = SplitTerseLine(line);
    if (fields.size() != 2 || fields[0].empty() || !IsDialUpProfileType(fields[1])) continue;
    profiles->push_back({std::move(fields[0]), std::move(fields[1])});
  }
  return 0;
}

std::uint32_t NmcliBackend::ListEntries(std::vector<std::string>* names) {
  std::vector<Profile> profiles;
  const std::uint32_t error = ListProfiles(false, &profiles);
  for (Profile& p : profiles) names->push_back(std::move(p.name));
  return error;
}

std::uint32_t NmcliBackend::ListConnected(std::vector<std::string>* names) {
  std::vector<Profile> profiles;
  const std::uint32_t error = ListProfiles(true, &profiles);
  for (Profile& p : profiles) names->push_back(std::move(p.name));
  return error;
}

void NmcliBackend::Connect(const RasDialParams& params, DialProgress& progress) {
  if (params.szPassword.find_first_of("\r\n") != std::string::npos) {
    // A line break would add a line of its own to the password file.
    progress.Report(kDialStateStarting, kDialErrBadParameter);
    return;
  }
  std::vector<Profile> profiles;
  if (const std::uint32_t error = ListProfiles(false, &profiles)) {
    progress.Report(kDialStateStarting, error);
    return;
  }
  const Profile* profile = nullptr;
  for (const Profile& p : profiles) {
    if (p.name == params.szEntryName) profile = &p;
  }
  if (!profile) {
    progress.Report(kDialStateStarting, kDialErrUnknownEntry);
    return;
  }

  std::vector<std::string> args = {"--wait", std::to_string(options_.up_wait.count()),
                                   "connection", "up", "id", profile->name};
  CommandOptions run;
  run.timeout = options_.up_timeout;
  run.stop = [&progress] { return progress.Stopped(); };
  const char* property = KindOf(profile->type)->password_property;
  if (property && !params.szPassword.empty()) {
    // nmcli reads its password file from its standard input, a pipe: the
    // password is never written to disk, so nothing is left behind when
    // either program dies.
    run.input = std::string(property) + ":" + params.szPassword + "\n";
    if (run.input.size() > kMaxCommandInput) {
      WipeSecret(run.input);
      progress.Report(kDialStateStarting, kDialErrBadParameter);
      return;
    }
    args.push_back("passwd-file");
    args.push_back("/dev/stdin");
  }

  progress.Report(kDialStateConnecting, 0);
  const CommandResult r = RunCommand(options_.program, args, run);
  WipeSecret(run.input);
  if (r.outcome == CommandResult::Outcome::kStopped) return;
  const std::uint32_t error = ErrorOf(r);
  progress.Report(error == 0 ? RASCS_Connected : kDialStateConnecting, error);
}

std::uint32_t NmcliBackend::Disconnect(const std::string& entry) {
  CommandOptions run;
  run.timeout = options_.down_timeout;
  const std::uint32_t error = ErrorOf(RunCommand(options_.program, {"connection", "down", "id", entry}, run));
  return error == kDialErrUnknownEntry ? 0 : error;  // not active: down already
}

std::unique_ptr<DialUpBackend> MakeNmcliBackendIfPresent() {
  const QString path = QStandardPaths::findExecutable(QStringLiteral("nmcli"));
  if (path.isEmpty()) return nullptr;
  NmcliOptions options;
  options.program = path.toStdString();
  return std::make_unique<NmcliBackend>(std::move(options));
}

}  // namespace platform

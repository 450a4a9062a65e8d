#include "platform/services/nmcli_backend.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>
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

// The property that takes a profile's password, by the profile's type.
const char* PasswordProperty(const std::string& type) {
  static constexpr std::array<std::pair<const char*, const char*>, 6> kProperties{{
      {"pppoe", "pppoe.password"},
      {"gsm", "gsm.password"},
      {"cdma", "cdma.password"},
      {"vpn", "vpn.secrets.password"},
      {"802-11-wireless", "802-11-wireless-security.psk"},
      {"802-3-ethernet", "802-1x.password"},
  }};
  for (const auto& [t, property] : kProperties) {
    if (type == t) return property;
  }
  return nullptr;
}

}  // namespace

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
    if (fields.size() != 2 || fields[0].empty() || fields[1] == "loopback") continue;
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
  const std::string folder =
      options_.secrets_folder.empty() ? QDir::tempPath().toStdString() : options_.secrets_folder;
  QTemporaryFile secrets(QString::fromStdString(folder + "/zylosrvr-secret-XXXXXX"));
  const char* property = PasswordProperty(profile->type);
  if (property && !params.szPassword.empty()) {
    // QTemporaryFile makes the file with mode 0600 and removes it when it
    // goes out of scope, after the command has ended.
    if (!secrets.open()) {
      progress.Report(kDialStateStarting, kDialErrCommand);
      return;
    }
    std::string line = std::string(property) + ":" + params.szPassword + "\n";
    const bool written = secrets.write(line.data(), static_cast<qint64>(line.size())) ==
                             static_cast<qint64>(line.size()) &&
                         secrets.flush();
    WipeSecret(line);
    if (!written) {
      progress.Report(kDialStateStarting, kDialErrCommand);
      return;
    }
    args.push_back("passwd-file");
    args.push_back(secrets.fileName().toStdString());
  }

  progress.Report(kDialStateConnecting, 0);
  CommandOptions run;
  run.timeout = options_.up_timeout;
  run.stop = [&progress] { return progress.Stopped(); };
  const CommandResult r = RunCommand(options_.program, args, run);
  if (secrets.isOpen()) secrets.remove();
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

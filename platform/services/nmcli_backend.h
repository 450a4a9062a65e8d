// Dial-up entries of NetworkManager, through its command-line client nmcli:
// the connection profiles of the kinds that are brought up for a session
// and taken down after it (mobile broadband "gsm" and "cdma", "pppoe",
// "adsl", "bluetooth" dial-up and tethering, "vpn", "wireguard"), named as
// NetworkManager names them. The machine's own network (wired, Wi-Fi,
// bridges and the like) is never an entry: it is left alone, and the
// always-connected entry stands for it. Commands, each with a time-out:
//   list       nmcli -t -f NAME,TYPE connection show [--active]
//   dial       nmcli --wait S connection up id NAME [passwd-file /dev/stdin]
//   hang up    nmcli connection down id NAME
// The entry name is one argument of its own (no shell). A dial's password
// goes to nmcli on its standard input only (a pipe; never a file on disk),
// as the line "SETTING.PROPERTY:password" for the profile's type (pppoe,
// adsl, gsm, cdma, vpn); for the other types, and when the password is
// empty, the profile's stored secrets are used. The user name is the
// profile's own: a dial's szUserName is not applied.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/services/dialup_backend.h"

namespace platform {

struct NmcliOptions {
  std::string program = "nmcli";  // a path, or a name found on PATH
  std::chrono::milliseconds list_timeout{10000};
  // nmcli's own wait for `connection up`, and when the command is killed.
  std::chrono::seconds up_wait{90};
  std::chrono::milliseconds up_timeout{100000};
  std::chrono::milliseconds down_timeout{20000};
};

// True for a profile type (nmcli's TYPE column) that is a dial-up entry.
bool IsDialUpProfileType(const std::string& type);

class NmcliBackend : public DialUpBackend {
 public:
  explicit NmcliBackend(NmcliOptions options) : options_(std::move(options)) {}

  // The dial-up kinds only, in nmcli's order. kDialErrNoService when
  // NetworkManager is not running, kDialErrCommand when nmcli cannot be run
  // or fails otherwise, kDialErrTimedOut.
  std::uint32_t ListEntries(std::vector<std::string>* names) override;
  std::uint32_t ListConnected(std::vector<std::string>* names) override;
  // Lists the profiles to learn the entry's type, then reports
  // kDialStateConnecting and runs `connection up`: RASCS_Connected, or
  // kDialStateConnecting with kDialErrConnectFailed (activation failed),
  // kDialErrTimedOut, kDialErrUnknownEntry, kDialErrNoService or
  // kDialErrCommand. Failing before that, it reports kDialStateStarting
  // with kDialErrBadParameter (a password holding a line break: no command
  // runs), the list's error, or kDialErrUnknownEntry (also for a profile
  // that is not of a dial-up kind). A hang-up kills the
  // running command and reports nothing more.
  void Connect(const RasDialParams& params, DialProgress& progress) override;
  // 0 also when the connection was not active.
  std::uint32_t Disconnect(const std::string& entry) override;

 private:
  struct Profile {
    std::string name;
    std::string type;
  };
  std::uint32_t ListProfiles(bool active_only, std::vector<Profile>* profiles);

  NmcliOptions options_;
};

// A backend on the nmcli found on PATH, or null when there is none.
std::unique_ptr<DialUpBackend> MakeNmcliBackendIfPresent();

// Splits one line of nmcli's terse output into its fields: fields end at
// ':', and "\:" and "\\" stand for ':' and '\'.
std::vector<std::string> SplitTerseLine(const std::string& line);

}  // namespace platform

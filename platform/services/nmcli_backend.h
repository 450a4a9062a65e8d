// Dial-up entries of NetworkManager, through its command-line client nmcli:
// every connection profile it knows is an entry (loopback excepted), named
// as NetworkManager names it. Commands, each with a time-out:
//   list       nmcli -t -f NAME,TYPE connection show [--active]
//   dial       nmcli --wait S connection up id NAME [passwd-file FILE]
//   hang up    nmcli connection down id NAME
// The entry name is one argument of its own (no shell). A dial's password
// goes only into FILE, made with mode 0600 and removed when the command
// ends, as the line "SETTING.PROPERTY:password" for the profile's type
// (pppoe, gsm, cdma, vpn, wireless, wired 802.1X); for other types, and when
// the password is empty, the profile's stored secrets are used. The user
// name is the profile's own: a dial's szUserName is not applied.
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
  // Where the password file is made; empty: the system's temporary folder.
  std::string secrets_folder;
};

class NmcliBackend : public DialUpBackend {
 public:
  explicit NmcliBackend(NmcliOptions options) : options_(std::move(options)) {}

  // kDialErrNoService when NetworkManager is not running, kDialErrCommand
  // when nmcli cannot be run or fails otherwise, kDialErrTimedOut.
  std::uint32_t ListEntries(std::vector<std::string>* names) override;
  std::uint32_t ListConnected(std::vector<std::string>* names) override;
  // Lists the profiles to learn the entry's type, then reports
  // kDialStateConnecting and runs `connection up`: RASCS_Connected, or
  // kDialStateConnecting with kDialErrConnectFailed (activation failed),
  // kDialErrTimedOut, kDialErrUnknownEntry, kDialErrNoService or
  // kDialErrCommand. Failing before that, it reports kDialStateStarting
  // with kDialErrBadParameter (a password holding a line break: no command
  // runs), the list's error, or kDialErrUnknownEntry. A hang-up kills the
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

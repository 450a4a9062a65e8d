#include "platform/services/dialup_backend.h"


#include <array>
#include <utility>

namespace platform {

std::string DialErrorText(std::uint32_t error) {
  static constexpr std::array<std::pair<std::uint32_t, const char*>, 12> kTexts{{
      {0, "The operation succeeded."},
      {kDialErrUnknownEntry, "The phone-book entry does not exist."},
      {kDialErrBusy, "The line is busy."},
      {kDialErrNoAnswer, "There was no answer."},
      {kDialErrAuthentication, "The user name or password was not accepted."},
      {kDialErrDropped, "The connection was dropped."},
      {kDialErrConnectFailed, "The connection could not be made."},
      {kDialErrTimedOut, "The connection was not made in time."},
      {kDialErrUnknownConnection, "The connection handle is not valid."},
      {kDialErrNoService, "The network manager is not running."},
      {kDialErrCommand, "The network manager's command could not be run."},
      {kDialErrBadParameter, "A dial parameter is not valid."},
  }};
  for (const auto& [code, text] : kTexts) {
    if (code == error) return text;
  }
  return "Unknown dial-up error " + std::to_string(error);
}

}  // namespace platform

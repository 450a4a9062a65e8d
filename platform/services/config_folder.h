// The per-user configuration folder of the program: where the settings
// store, the key of the protected data and the named-device list live.
// It is "$XDG_CONFIG_HOME/zylosrvr" (Qt's generic config location, so
// "~/.config/zylosrvr" when the variable is unset); a test or a caller can
// point it elsewhere with SetConfigFolder. GUI thread only.
#pragma once

#include <string>

namespace platform {

// The folder's path, without a trailing "/". Not created by this call.
std::string ConfigFolder();
// Creates the folder (and its parents) with mode 0700 when it is missing and
// returns its path; throws std::runtime_error with the path and the
// system's text when it cannot be created.
std::string EnsureConfigFolder();
// Uses `path` from now on; an empty path returns to the default.
void SetConfigFolder(const std::string& path);

}  // namespace platform

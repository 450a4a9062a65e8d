// Wiping secrets (passwords, keys) out of memory once they are used.
#pragma once

#include <string>

namespace platform {

// Overwrites the bytes of `secret` with zeros in a way the compiler cannot
// leave out, then empties it.
void WipeSecret(std::string& secret);

}  // namespace platform

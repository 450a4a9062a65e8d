// Protected data for the current user, in place of the system's data
// protection: a secret (the dial-up password) is kept only in a form that
// this user's key opens. The key is 32 random bytes in the file
// ConfigFolder()/protect.key (mode 0600, made on the first Protect); a blob
// is AES-256-GCM under it:
//
//   "ZPD" 0x01 (the header: magic and version) | 12-byte nonce |
//   ciphertext (as long as the secret) | 16-byte tag
//
// with a fresh random nonce for every blob and the header as additional
// authenticated data, so a blob made under another key, a cut or changed
// blob, or another version fails to open. Neither call logs or shows the
// secret, and every buffer of theirs that held it or the key is wiped.
// GUI thread only (the key file's place comes from ConfigFolder).
#pragma once

#include <string>
#include <string_view>

#include "platform/services/secret_wipe.h"

namespace platform {

// Puts the protected form of `secret` in `blob` and returns true; makes the
// key file first when there is none. False, with `blob` untouched, when the
// key cannot be read or made or the cipher fails.
bool Protect(std::string_view secret, std::string& blob);

// Puts the secret of `blob` in `secret` and returns true. False, with
// `secret` untouched, when there is no key file, the key is another, or the
// blob is too short, has another header, or was changed.
bool Unprotect(std::string_view blob, std::string& secret);

}  // namespace platform

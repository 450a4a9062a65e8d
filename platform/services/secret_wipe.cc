#include "platform/services/secret_wipe.h"

#include <openssl/crypto.h>

namespace platform {

void WipeSecret(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace platform

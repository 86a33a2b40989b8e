#include "server/launch_key.h"

#include "support/crypto.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>

namespace vesmiro::server {

namespace {

constexpr std::size_t kKeyBytes = 32;

std::string createKey() {
  auto bytes = support::secureRandomBytes(kKeyBytes);
  if (!bytes) {
    // A key that a page elsewhere could guess would open the API to it; without a secure
    // random generator the program must not run at all.
    std::fputs("Vesmiro: Der Zufallsgenerator des Systems liefert keinen sicheren Schlüssel.\n",
               stderr);
    std::abort();
  }
  std::string key = support::lowerHex(*bytes);
  // The random bytes are no longer needed; clear them so no copy outlives the text.
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

}  // namespace

const std::string& launchKey() {
  // A function-local static is initialised exactly once even when the main thread and the
  // server queue ask at the same moment (C++11 [stmt.dcl]/4).
  static const std::string key = createKey();
  return key;
}

}  // namespace vesmiro::server

#include "server/launch_key.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace vesmiro::server {

namespace {

constexpr std::size_t kKeyBytes = 32;

std::string createKey() {
  std::array<unsigned char, kKeyBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // A key that a page elsewhere could guess would open the API to it; without a secure
    // random generator the program must not run at all.
    std::fputs("Vesmiro: Der Zufallsgenerator des Systems liefert keinen sicheren Schlüssel.\n",
               stderr);
    std::abort();
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  key.reserve(2 * kKeyBytes);
  for (unsigned char byte : bytes) {
    key.push_back(kDigits[byte >> 4]);
    key.push_back(kDigits[byte & 0x0F]);
  }
  // The random bytes are no longer needed; clear them so no copy outlives the text.
  OPENSSL_cleanse(bytes.data(), bytes.size());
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

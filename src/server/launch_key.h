#pragma once

#include <string>

namespace vesmiro::server {

// The per-launch key: 32 secure random bytes as 64 lower-case hexadecimal characters. It is
// created on first use, by the web view's configuration or the first key check, whichever comes
// first, and both see the same value. It lives in memory only: never log, store or send it
// anywhere but into the page's own script.
[[nodiscard]] const std::string& launchKey();

}  // namespace vesmiro::server

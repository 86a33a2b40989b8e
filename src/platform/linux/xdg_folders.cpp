#include "platform/linux/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace vesmiro::platform::linux_backend {

namespace {

std::filesystem::path fromEnvironment(const char* variable, const char* fallbackBelowHome) {
  const char* value = std::getenv(variable);
  // The XDG Base Directory rules call relative values invalid: they are ignored.
  if (value != nullptr && value[0] == '/') return value;
  return homeFolder() / fallbackBelowHome;
}

}  // namespace

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return "/";
}

std::filesystem::path configHome() { return fromEnvironment("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path dataHome() { return fromEnvironment("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path cacheHome() { return fromEnvironment("XDG_CACHE_HOME", ".cache"); }

}  // namespace vesmiro::platform::linux_backend

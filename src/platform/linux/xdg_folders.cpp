#include "platform/linux/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace vesmiro::platform::linux_backend {

namespace {

std::filesystem::path fromEnvironment(const char* variable, const char* fallbackBelowHome) {
  const char* value = std::getenv(variable);
  // The XDG Base Directory rules call relative values invalid: they are ignored.
  if (value != nullptr && value[0] == '/') return value;
  return homeFolder() / fallbackBelowHome;
}

// One line of user-dirs.dirs is shell text of the form NAME="$HOME/path" or NAME="/path", with
// backslash escapes; anything else the xdg-user-dirs rules ignore.
std::optional<std::filesystem::path> userDirValue(std::string_view line, std::string_view name) {
  std::string_view rest = line;
  if (!rest.starts_with(name) || !rest.substr(name.size()).starts_with("=\"")) return std::nullopt;
  rest.remove_prefix(name.size() + 2);
  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < rest.size() && !closed; ++i) {
    if (rest[i] == '\\' && i + 1 < rest.size()) {
      value.push_back(rest[++i]);
    } else if (rest[i] == '"') {
      closed = true;
    } else {
      value.push_back(rest[i]);
    }
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/'))
    return homeFolder() / value.substr(std::min(value.size(), kHome.size() + 1));
  if (value.starts_with('/')) return value;
  return std::nullopt;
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

std::filesystem::path documentsFolder() {
  std::ifstream file(configHome() / "user-dirs.dirs");
  std::optional<std::filesystem::path> found;
  // A later line for the same name wins, as when the shell sources the file.
  for (std::string line; std::getline(file, line);)
    if (auto value = userDirValue(line, "XDG_DOCUMENTS_DIR")) found = value;
  return found.value_or(homeFolder() / "Documents");
}

}  // namespace vesmiro::platform::linux_backend

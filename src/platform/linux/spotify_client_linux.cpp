#include "platform/linux/spotify_client_linux.h"

#include "platform/linux/xdg_folders.h"

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <system_error>

namespace vesmiro::platform::linux_backend {

namespace {

namespace fs = std::filesystem;

fs::path flatpakHome() { return homeFolder() / ".var" / "app" / "com.spotify.Client"; }

bool isProcessId(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

SpotifyClientFolders spotifyClientFolders(const Defaults& defaults) {
  SpotifyClientFolders folders;
  if (auto accounts = defaults.string(kSpotifyAccountsFolderKey)) {
    folders.accounts = {*accounts};
  } else {
    folders.accounts = {configHome() / "spotify" / "Users",
                        flatpakHome() / "config" / "spotify" / "Users"};
  }
  if (auto storage = defaults.string(kSpotifyLocalStorageFolderKey)) {
    folders.localStorage = {*storage};
  } else {
    const fs::path below = fs::path("spotify") / "Browser" / "Local Storage" / "leveldb";
    folders.localStorage = {cacheHome() / below, flatpakHome() / "cache" / below};
  }
  return folders;
}

std::string spotifyOriginKeyPrefix(const Defaults& defaults) {
  return defaults.string(kSpotifyOriginKeyPrefixKey)
      .value_or(std::string(kDefaultSpotifyOriginKeyPrefix));
}

fs::path firstExistingFolder(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::is_directory(candidate, error)) return candidate;
  }
  return candidates.empty() ? fs::path() : candidates.front();
}

bool userProcessRuns(const fs::path& processFolder, std::string_view name) {
  std::error_code error;
  for (fs::directory_iterator it(processFolder, error), end; !error && it != end;
       it.increment(error)) {
    if (!isProcessId(it->path().filename().string())) continue;
    // Another user's client is not the one whose files this program changes.
    struct stat info {};
    if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != ::getuid()) continue;
    std::ifstream comm(it->path() / "comm");
    std::string command;
    if (std::getline(comm, command) && command == name) return true;
  }
  return false;
}

}  // namespace vesmiro::platform::linux_backend

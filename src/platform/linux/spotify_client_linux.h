#pragma once

#include "platform/defaults.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Where the Linux streaming client keeps its files, and whether it runs: the parts of its
// backend that need no session bus.
namespace vesmiro::platform::linux_backend {

// The settings (user defaults) that point the program at another installation of the client.
inline constexpr std::string_view kSpotifyAccountsFolderKey = "SpotifyAccountsFolder";
inline constexpr std::string_view kSpotifyLocalStorageFolderKey = "SpotifyLocalStorageFolder";
inline constexpr std::string_view kSpotifyOriginKeyPrefixKey = "SpotifyOriginKeyPrefix";
// The local-storage key prefix of the client's web player origin: "_", scheme and host.
inline constexpr std::string_view kDefaultSpotifyOriginKeyPrefix = "_https://xpui.app.spotify.com";
// The client's process name as the kernel keeps it (/proc/<pid>/comm).
inline constexpr std::string_view kSpotifyProcessName = "spotify";

struct SpotifyClientFolders {
  // Candidates in order: the first that exists is used, the first of all when none does.
  std::vector<std::filesystem::path> accounts;
  std::vector<std::filesystem::path> localStorage;
};

// The native package's folders under $XDG_CONFIG_HOME and $XDG_CACHE_HOME, then the Flatpak
// package's under ~/.var/app/com.spotify.Client/; a setting replaces both.
[[nodiscard]] SpotifyClientFolders spotifyClientFolders(const Defaults& defaults);
[[nodiscard]] std::string spotifyOriginKeyPrefix(const Defaults& defaults);
[[nodiscard]] std::filesystem::path firstExistingFolder(
    const std::vector<std::filesystem::path>& candidates);

// Whether a process of this user named `name` runs, from the process folder (/proc).
[[nodiscard]] bool userProcessRuns(const std::filesystem::path& processFolder,
                                   std::string_view name);

}  // namespace vesmiro::platform::linux_backend

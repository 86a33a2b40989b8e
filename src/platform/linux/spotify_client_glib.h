#pragma once

#include "platform/linux/spotify_client_linux.h"
#include "platform/spotify_client.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vesmiro::platform::linux_backend {

// The Linux client: running means a process of it exists (/proc); quitting, its playback state
// and pausing go over its MPRIS interface on the session bus; relaunching starts its desktop
// entry. Called on the equalizer queue; every bus call is synchronous with its own time-out.
class MprisSpotifyClient final : public SpotifyClient {
 public:
  explicit MprisSpotifyClient(SpotifyClientFolders folders,
                              std::filesystem::path processFolder = "/proc");

  bool isRunning() override;
  QuitRequest requestQuit(std::chrono::milliseconds timeout) override;
  bool pauseIfPlaying(std::chrono::milliseconds timeout) override;
  void relaunch() override;
  std::filesystem::path accountsFolder() override;
  std::filesystem::path localStorageFolder() override;

 private:
  SpotifyClientFolders folders_;
  std::filesystem::path processFolder_;
};

}  // namespace vesmiro::platform::linux_backend

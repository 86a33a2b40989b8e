#pragma once

#include <chrono>
#include <filesystem>

namespace vesmiro::platform {

// The streaming client's desktop program, as the equalizer transfer needs it: whether it runs,
// quitting, pausing and relaunching it, and where it keeps its per-account folders and its web
// view's local storage.
class SpotifyClient {
 public:
  enum class QuitRequest {
    // The client was asked to quit (or could not be reached); the caller watches it go.
    sent,
    // The system does not let this program control the client.
    notPermitted,
  };

  virtual ~SpotifyClient() = default;

  // Whether a process of the client exists.
  [[nodiscard]] virtual bool isRunning() = 0;
  // Asks the client to quit, waiting at most `timeout` for the request to be taken.
  [[nodiscard]] virtual QuitRequest requestQuit(std::chrono::milliseconds timeout) = 0;
  // Pauses playback when it is playing; true exactly when it was playing and has been paused.
  // Errors count as false. At most `timeout` in all.
  [[nodiscard]] virtual bool pauseIfPlaying(std::chrono::milliseconds timeout) = 0;
  // Starts the client again without bringing it to the front where the desktop allows; the
  // outcome is not reported.
  virtual void relaunch() = 0;

  // The folder of the per-account folders ("…-user") that hold the preferences files.
  [[nodiscard]] virtual std::filesystem::path accountsFolder() = 0;
  // The LevelDB folder of the client's web-view local storage.
  [[nodiscard]] virtual std::filesystem::path localStorageFolder() = 0;
};

}  // namespace vesmiro::platform

#pragma once

#include "support/failure.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace vesmiro::platform {

// Other applications of the desktop: which run, where they are installed, and the default
// handler of a URL.
class Workspace {
 public:
  virtual ~Workspace() = default;

  // Whether an application with this bundle identifier is running now.
  [[nodiscard]] virtual bool isRunning(std::string_view bundleIdentifier) = 0;
  // Where the application with this bundle identifier is installed; none when it is not.
  [[nodiscard]] virtual std::optional<std::filesystem::path> applicationLocation(
      std::string_view bundleIdentifier) = 0;
  // Starts the application at `location` without bringing it to the front, so this program's
  // window keeps the focus. Does not wait for the launch to finish; its outcome is not reported.
  virtual void launchInBackground(const std::filesystem::path& location) = 0;
  // Opens a URL with the user's default program for it (browser, mail program).
  [[nodiscard]] virtual support::Expected<void> openWithDefaultHandler(std::string_view url) = 0;
};

}  // namespace vesmiro::platform

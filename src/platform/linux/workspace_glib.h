#pragma once

#include "platform/workspace.h"

namespace vesmiro::platform::linux_backend {

// The desktop's applications through GIO. The applications this program asks for by bundle
// identifier (the music player) do not exist on Linux, so none of them runs or is installed.
class GioWorkspace final : public Workspace {
 public:
  [[nodiscard]] bool isRunning(std::string_view bundleIdentifier) override;
  [[nodiscard]] std::optional<std::filesystem::path> applicationLocation(
      std::string_view bundleIdentifier) override;
  void launchInBackground(const std::filesystem::path& location) override;
  [[nodiscard]] support::Expected<void> openWithDefaultHandler(std::string_view url) override;
};

}  // namespace vesmiro::platform::linux_backend

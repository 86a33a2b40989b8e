#pragma once

#include "platform/bundle.h"

#include <optional>

namespace vesmiro::platform::linux_backend {

// The program's resources on Linux. The web folder is, in this order: the folder given with
// --web-root, the one in $VESMIRO_WEB_ROOT, share/vesmiro/web beside an installed program, and
// the source tree's web/ for a program run from its build folder.
class LinuxBundle final : public Bundle {
 public:
  explicit LinuxBundle(std::optional<std::filesystem::path> webRootArgument = std::nullopt);

  [[nodiscard]] std::filesystem::path webRoot() const override { return webRoot_; }
  [[nodiscard]] std::optional<std::string> shortVersion() const override;
  [[nodiscard]] const ExternalHosts& externalHosts() const override;
  [[nodiscard]] std::filesystem::path programPath() const override { return programPath_; }
  [[nodiscard]] std::optional<bool> programVolumeIsReadOnly() const override;

 private:
  std::filesystem::path programPath_;
  std::filesystem::path webRoot_;
};

}  // namespace vesmiro::platform::linux_backend

#include "support/temporary_home.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vesmiro::testing {

TemporaryHome::TemporaryHome() {
  for (const auto& folder : {configHome(), dataHome(), cacheHome(), runtimeDir()})
    std::filesystem::create_directories(folder);
  // The XDG Base Directory rules require the runtime folder to be private (mode 0700).
  std::filesystem::permissions(runtimeDir(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

std::vector<std::string> TemporaryHome::environment() const {
  return {"HOME=" + root().string(), "XDG_CONFIG_HOME=" + configHome().string(),
          "XDG_DATA_HOME=" + dataHome().string(), "XDG_CACHE_HOME=" + cacheHome().string(),
          "XDG_RUNTIME_DIR=" + runtimeDir().string()};
}

}  // namespace vesmiro::testing

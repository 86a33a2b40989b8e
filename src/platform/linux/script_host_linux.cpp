#include "platform/linux/script_host_linux.h"

namespace vesmiro::platform::linux_backend {

std::expected<std::string, ScriptError> LinuxScriptHost::run(std::string_view) {
  return std::unexpected(ScriptError{.number = kApplicationNotRunning,
                                     .message = "no application on Linux answers scripts"});
}

}  // namespace vesmiro::platform::linux_backend

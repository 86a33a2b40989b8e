#pragma once

#include "platform/script_host.h"

namespace vesmiro::platform::linux_backend {

// Linux has no scripting system that reaches the music player, and no such player: every run
// fails as a script addressed to an application that is not running does.
class LinuxScriptHost final : public ScriptHost {
 public:
  // The scripting system's number for "application isn't running".
  static constexpr std::int64_t kApplicationNotRunning = -600;

  [[nodiscard]] std::expected<std::string, ScriptError> run(std::string_view source) override;
};

}  // namespace vesmiro::platform::linux_backend

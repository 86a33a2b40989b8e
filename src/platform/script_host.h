#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vesmiro::platform {

// Why a script did not run: the scripting system's error number (0 when it gave none) and its
// message (empty when it gave none).
struct ScriptError {
  std::int64_t number = 0;
  std::string message;
};

// Runs scripts that drive other applications (the music player) inside this process.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // Compiles and runs one script text and answers its result as text (empty when the script
  // returns nothing textual). Blocks until the script ends.
  [[nodiscard]] virtual std::expected<std::string, ScriptError> run(std::string_view source) = 0;
};

}  // namespace vesmiro::platform

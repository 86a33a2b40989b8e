#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::transfer {

// The German text for a scripting error number of the music player or the scripting system.
// `lastPresetName` is the preset the user is asked to create when the player refuses to.
[[nodiscard]] std::string scriptFailureText(std::int64_t number, std::string_view lastPresetName);
// Whether the number is one the table knows; unknown ones are also written to the log.
[[nodiscard]] bool isKnownScriptError(std::int64_t number);

}  // namespace vesmiro::transfer

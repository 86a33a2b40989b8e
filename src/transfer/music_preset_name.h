#pragma once

#include <string>
#include <string_view>

namespace vesmiro::transfer {

// The name a preset gets in the player's scripts: composed (NFC), only letters, digits and a
// few punctuation marks, trimmed, at most kSafePresetNameLength characters, "Vesmiro" when
// nothing is left. It never holds a double quote or a backslash, so it cannot end the string
// literal it is placed in.
inline constexpr std::size_t kSafePresetNameLength = 48;
inline constexpr std::string_view kDefaultPresetName = "Vesmiro";

[[nodiscard]] std::string safePresetName(std::string_view name);

}  // namespace vesmiro::transfer

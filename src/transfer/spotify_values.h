#pragma once

#include "support/failure.h"
#include "transfer/spotify_bands.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the streaming client's web view keeps its equalizer entries in local storage: the raw
// keys and values of its LevelDB database, and the JSON texts of its presets.
namespace vesmiro::transfer::spotify_values {

// The origin's key prefix ("_" + scheme and host), then 0x00 0x01, then the entry name.
[[nodiscard]] std::string rawKey(std::string_view originKeyPrefix, std::string_view entryName);

// 0x01 and Latin-1 when every character of the UTF-8 `text` is below U+0100, else 0x00 and
// UTF-16 little-endian.
[[nodiscard]] std::string encodeRawValue(std::string_view text);
// The UTF-8 text of a raw value; none for an empty value or an unknown first byte. Broken
// UTF-16 becomes U+FFFD.
[[nodiscard]] std::optional<std::string> decodeRawValue(std::string_view raw);

// The saved-preset value and the custom preset list with `presets` in place of those of the
// same names (and of the program's own old entry), as compact JSON with sorted keys.
[[nodiscard]] support::Expected<std::string> savedPresetText(const SpotifyPreset& preset);
[[nodiscard]] support::Expected<std::string> mergedCustomPresets(
    std::optional<std::string_view> existing, const std::vector<SpotifyPreset>& presets);

// A gain as the filter lists carry it: clamped and rounded to one decimal, halves away from 0.
[[nodiscard]] double filterGain(double gain);

}  // namespace vesmiro::transfer::spotify_values

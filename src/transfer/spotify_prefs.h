#pragma once

#include "transfer/spotify_bands.h"

#include <cstdint>
#include <string>
#include <string_view>

// The streaming client's preferences file: UTF-8 text, one "key=value" entry per line. Only
// the equalizer switch and the six gain keys are read or written; every other line is the
// client's and passes through unchanged.
namespace vesmiro::transfer::spotify_prefs {

inline constexpr std::string_view kSwitchKey = "audio.equalizer_v2";
// The stored gain that stands for +12 dB; the scale is linear in between.
inline constexpr double kStoredFullScale = 2147483647.0;
// A band whose clamped gain is smaller than this gets no line; the client then uses 0 dB.
inline constexpr double kSilentGain = 0.05;

struct EqualizerState {
  bool enabled = false;
  SpotifyBands bands{};
};

// The stored value of a gain in dB (clamped to ±12 dB, rounded half away from zero).
[[nodiscard]] std::int64_t storedGain(double gain);
// A stored value's gain in dB, to one decimal; text that is not one whole decimal number, or a
// number that is not finite, reads as 0.
[[nodiscard]] double gainFromStored(std::string_view value);

// The switch and the six gains as the file's text holds them.
[[nodiscard]] EqualizerState readEqualizer(std::string_view text);

// The file's text with the equalizer lines replaced: other lines in their order, trailing empty
// lines dropped, the switch and the non-silent gains last, one final line feed.
[[nodiscard]] std::string rewriteEqualizer(std::string_view text, const EqualizerState& state);

}  // namespace vesmiro::transfer::spotify_prefs

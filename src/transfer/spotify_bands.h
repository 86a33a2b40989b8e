#pragma once

#include <array>
#include <string>
#include <string_view>

// The streaming client's six-band equalizer, in its fixed band order.
namespace vesmiro::transfer {

inline constexpr std::size_t kSpotifyBandCount = 6;
using SpotifyBands = std::array<double, kSpotifyBandCount>;

inline constexpr std::array<std::string_view, kSpotifyBandCount> kSpotifyBandNames = {
    "low_shelf", "low_peak", "low_mid_peak", "high_mid_peak", "high_peak", "high_shelf"};
inline constexpr std::array<std::string_view, kSpotifyBandCount> kSpotifyFilterTypes = {
    "lowshelf", "peaking", "peaking", "peaking", "peaking", "highshelf"};
inline constexpr std::array<int, kSpotifyBandCount> kSpotifyBandFrequencies = {60,   150,  400,
                                                                               1000, 2400, 15000};

// The client takes gains between these limits only.
inline constexpr double kSpotifyMinGain = -12.0;
inline constexpr double kSpotifyMaxGain = 12.0;

// The preferences key of a band's gain, "audio.equalizer.<band>_gain_v2".
[[nodiscard]] inline std::string spotifyGainKey(std::size_t band) {
  return "audio.equalizer." + std::string(kSpotifyBandNames[band]) + "_gain_v2";
}

// A preset the page hands over: a name and six gains in dB (the client's presets have no
// preamp).
struct SpotifyPreset {
  std::string name;
  SpotifyBands bands{};
};

}  // namespace vesmiro::transfer

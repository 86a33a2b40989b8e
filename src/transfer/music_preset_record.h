#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The music player's stored equalizer preset: fixed-size records, one after another, in one
// data value of its preferences.
namespace vesmiro::transfer {

inline constexpr std::size_t kPresetRecordSize = 636;
// Names longer than this many UTF-16 units are cut; the length field never says more.
inline constexpr std::size_t kPresetNameUnits = 255;
inline constexpr std::size_t kPresetBandCount = 10;
// Gains are stored in hundredths of a dB and the player accepts no more than ±12 dB.
inline constexpr int kPresetGainLimit = 1200;

struct MusicPreset {
  std::string name;
  double preamp = 0;
  std::vector<double> bands;
};

using PresetRecord = std::vector<std::uint8_t>;

// A gain in hundredths of a dB: rounded half away from zero and clamped to ±12 dB.
[[nodiscard]] std::int16_t storedGain(double decibels);

// One record as this program writes it: bands beyond the tenth are ignored, missing ones are 0.
[[nodiscard]] PresetRecord encodePresetRecord(const MusicPreset& preset);
// The leading record keeps its bytes but says its name has no units.
[[nodiscard]] PresetRecord encodeLeadingRecord(const MusicPreset& preset);
// `record` holds exactly kPresetRecordSize bytes.
[[nodiscard]] MusicPreset decodePresetRecord(std::span<const std::uint8_t> record);

// The store's records in stored order; none when its length is not a whole number of records.
[[nodiscard]] std::vector<PresetRecord> splitPresetStore(std::span<const std::uint8_t> store);
[[nodiscard]] std::vector<std::uint8_t> joinPresetStore(const std::vector<PresetRecord>& records);

}  // namespace vesmiro::transfer

/*
 * Translates equalizer presets to and from the fixed-size binary records of the music player's
 * store. Encoding starts from a zeroed record and fills in a flag, the name and the gains, with
 * two-byte fields in big-endian order; decoding reads the same offsets back. A whole store is such
 * records laid end to end, which splitting and joining handle without looking inside them.
 */
#include "transfer/music_preset_record.h"

#include "support/unicode.h"

#include <algorithm>
#include <cmath>

namespace vesmiro::transfer {

namespace {

// The name area holds 255 units of two bytes, 4 + 510 = 514, so it ends exactly where the preamp
// begins; ten bands then fill bytes 516 to 535.
constexpr std::size_t kFlagOffset = 1;
constexpr std::size_t kNameLengthOffset = 2;
constexpr std::size_t kNameOffset = 4;
constexpr std::size_t kPreampOffset = 514;
constexpr std::size_t kBandsOffset = 516;

void putBigEndian16(PresetRecord& record, std::size_t offset, std::uint16_t value) {
  record[offset] = std::uint8_t(value >> 8);
  record[offset + 1] = std::uint8_t(value & 0xFF);
}

std::uint16_t bigEndian16(std::span<const std::uint8_t> record, std::size_t offset) {
  return std::uint16_t((record[offset] << 8) | record[offset + 1]);
}

}  // namespace

std::int16_t storedGain(double decibels) {
  // JSON cannot carry NaN, but a value reaching here from elsewhere must not be undefined.
  if (std::isnan(decibels)) return 0;
  // For example, -3.456 dB becomes -345.6 and then -346, while 20 dB becomes 2000 and is clamped
  // to 1200. The clamp has to come before the cast, because converting a double outside the
  // int16_t range is undefined.
  double hundredths = std::round(decibels * 100);  // halves away from zero
  return std::int16_t(std::clamp(hundredths, double(-kPresetGainLimit), double(kPresetGainLimit)));
}

PresetRecord encodePresetRecord(const MusicPreset& preset) {
  PresetRecord record(kPresetRecordSize, 0);
  record[kFlagOffset] = 1;
  std::u16string units = support::utf16Of(preset.name);
  units.resize(std::min(units.size(), kPresetNameUnits));
  putBigEndian16(record, kNameLengthOffset, std::uint16_t(units.size()));
  for (std::size_t index = 0; index < units.size(); ++index)
    putBigEndian16(record, kNameOffset + 2 * index, std::uint16_t(units[index]));
  // Negative gains pass through the unsigned cast as two's complement: -1.5 dB is -150, stored as
  // FF 6A.
  putBigEndian16(record, kPreampOffset, std::uint16_t(storedGain(preset.preamp)));
  for (std::size_t band = 0; band < std::min(preset.bands.size(), kPresetBandCount); ++band)
    putBigEndian16(record, kBandsOffset + 2 * band, std::uint16_t(storedGain(preset.bands[band])));
  return record;
}

PresetRecord encodeLeadingRecord(const MusicPreset& preset) {
  PresetRecord record = encodePresetRecord(preset);
  putBigEndian16(record, kNameLengthOffset, 0);
  return record;
}

MusicPreset decodePresetRecord(std::span<const std::uint8_t> record) {
  MusicPreset preset;
  // A stored length above 255 is capped, which keeps the name loop from reading on into the preamp
  // and bands.
  std::size_t length =
      std::min<std::size_t>(bigEndian16(record, kNameLengthOffset), kPresetNameUnits);
  std::u16string units(length, u'\0');
  for (std::size_t index = 0; index < length; ++index)
    units[index] = char16_t(bigEndian16(record, kNameOffset + 2 * index));
  preset.name = support::utf8OfUtf16(units);
  preset.preamp = std::int16_t(bigEndian16(record, kPreampOffset)) / 100.0;
  for (std::size_t band = 0; band < kPresetBandCount; ++band)
    preset.bands.push_back(std::int16_t(bigEndian16(record, kBandsOffset + 2 * band)) / 100.0);
  return preset;
}

std::vector<PresetRecord> splitPresetStore(std::span<const std::uint8_t> store) {
  std::vector<PresetRecord> records;
  if (store.size() % kPresetRecordSize != 0) return records;
  for (std::size_t offset = 0; offset < store.size(); offset += kPresetRecordSize)
    records.emplace_back(store.begin() + offset, store.begin() + offset + kPresetRecordSize);
  return records;
}

std::vector<std::uint8_t> joinPresetStore(const std::vector<PresetRecord>& records) {
  std::vector<std::uint8_t> store;
  store.reserve(records.size() * kPresetRecordSize);
  for (const auto& record : records) store.insert(store.end(), record.begin(), record.end());
  return store;
}

}  // namespace vesmiro::transfer

/*
 * Translates between UTF-8 text and the bytes that the client's local storage keeps, and builds
 * the JSON texts for its presets. A stored value starts with a marker byte that selects Latin-1 or
 * little-endian UTF-16 for the rest; encoding picks the marker from the text, decoding follows it.
 * The preset functions share one filter list, so the saved preset and the custom list describe a
 * preset's bands identically. Their JSON is plain UTF-8 and still has to go through encodeRawValue
 * before it is stored.
 */
#include "transfer/spotify_values.h"

#include "support/text.h"
#include "transfer/spotify_store_texts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vesmiro::transfer::spotify_values {

namespace {

constexpr char kUtf16Marker = 0x00;
constexpr char kLatin1Marker = 0x01;
constexpr char32_t kReplacement = 0xFFFD;
// The program's own preset name of earlier versions; replaced like a preset of the same name.
constexpr std::string_view kOwnPresetName = "Vesmiro";

// The scalars of valid UTF-8 (the caller repairs the text first).
std::u32string scalarsOf(std::string_view utf8) {
  std::u32string scalars;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask strips the length bits of the lead byte: for C3 A4 it is 0x1F, leaving 3, and the
    // next byte adds 0x24, giving 0xE4.
    char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < utf8.size(); ++k)
      scalar = (scalar << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    scalars.push_back(scalar);
    i += length;
  }
  return scalars;
}

void appendUtf8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

// Low byte first, whatever the byte order of the machine; decodeUtf16Le reads the units the same
// way.
void appendUtf16Unit(std::string& out, std::uint32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

std::string decodeUtf16Le(std::string_view bytes) {
  std::string text;
  const auto unitAt = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t unit = unitAt(i);
    // A high surrogate counts only together with a low one right after it: D83C DFB5 gives 0x10000
    // + 0xF000 + 0x3B5 = 0x1F3B5. An unpaired one becomes the replacement character below.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units && unitAt(i + 1) >= 0xDC00 &&
        unitAt(i + 1) < 0xE000) {
      appendUtf8(text, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00));
      // The low surrogate is already used up and must not be read as a unit of its own.
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      appendUtf8(text, kReplacement);
    } else {
      appendUtf8(text, unit);
    }
  }
  // A byte left over is half a code unit.
  if (bytes.size() % 2 != 0) appendUtf8(text, kReplacement);
  return text;
}

// The size limit keeps the cast within the range of a 64-bit integer.
nlohmann::json jsonNumber(double value) {
  // Whole numbers are written without a fraction ("12", not "12.0"), as the client's own
  // script writes them.
  if (value == std::trunc(value) && std::abs(value) < 1e15) return static_cast<std::int64_t>(value);
  return value;
}

nlohmann::json filterList(const SpotifyBands& bands) {
  nlohmann::json filters = nlohmann::json::array();
  for (std::size_t band = 0; band < kSpotifyBandCount; ++band) {
    // Frequency, type and key are all picked by band index, so these tables must keep the same
    // order as the gains.
    filters.push_back({{"frequency", kSpotifyBandFrequencies[band]},
                       {"gain", jsonNumber(filterGain(bands[band]))},
                       {"key", spotifyGainKey(band)},
                       {"type", kSpotifyFilterTypes[band]}});
  }
  return filters;
}

// nlohmann keeps object keys sorted, so dump() already gives the sorted compact form; it
// throws on text that is not UTF-8.
support::Expected<std::string> compactText(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return support::fail(std::string(store_texts::kValuesUnreadable));
  }
}

}  // namespace

// Entries are found by comparing the complete key byte for byte, so reads and writes both have to
// build it here, with the same prefix and the two bytes in between.
std::string rawKey(std::string_view originKeyPrefix, std::string_view entryName) {
  std::string key(originKeyPrefix);
  key.push_back('\x00');
  key.push_back('\x01');
  key.append(entryName);
  return key;
}

// One scalar of 0x100 or more switches the whole text to UTF-16: "ä" becomes 01 E4, but "€"
// becomes 00 AC 20. Invalid UTF-8 is repaired first, because scalarsOf relies on well-formed
// input.
std::string encodeRawValue(std::string_view text) {
  const std::u32string scalars = scalarsOf(support::repairUtf8(text));
  const bool latin1 =
      std::all_of(scalars.begin(), scalars.end(), [](char32_t scalar) { return scalar < 0x100; });
  std::string raw(1, latin1 ? kLatin1Marker : kUtf16Marker);
  for (char32_t scalar : scalars) {
    if (latin1) {
      raw.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x10000) {
      appendUtf16Unit(raw, scalar);
    } else {
      // Reverses the pairing in decodeUtf16Le: 0x1F3B5 minus 0x10000 is 0xF3B5, whose upper bits
      // give D83C and whose lower ten bits give DFB5.
      appendUtf16Unit(raw, 0xD800 + ((scalar - 0x10000) >> 10));
      appendUtf16Unit(raw, 0xDC00 + ((scalar - 0x10000) & 0x3FF));
    }
  }
  return raw;
}

std::optional<std::string> decodeRawValue(std::string_view raw) {
  // No bytes at all, or an unknown marker, means no value; a marker with nothing after it is a
  // valid empty text.
  if (raw.empty()) return std::nullopt;
  if (raw.front() == kUtf16Marker) return decodeUtf16Le(raw.substr(1));
  if (raw.front() != kLatin1Marker) return std::nullopt;
  std::string text;
  text.reserve(raw.size());
  // Latin-1 bytes equal their scalar values. The cast keeps 0xE4 from turning negative where char
  // is signed.
  for (char byte : raw.substr(1)) appendUtf8(text, static_cast<unsigned char>(byte));
  return text;
}

// Clamps first, then rounds to tenths: 15 gives 12, 3.14 gives 3.1 and -0.04 gives 0.
double filterGain(double gain) {
  const double clamped = std::clamp(gain, kSpotifyMinGain, kSpotifyMaxGain);
  const double rounded = std::round(clamped * 10.0) / 10.0;
  return rounded == 0.0 ? 0.0 : rounded;  // No "-0" in the JSON.
}

support::Expected<std::string> savedPresetText(const SpotifyPreset& preset) {
  return compactText(
      {{"displayName", preset.name}, {"filters", filterList(preset.bands)}, {"key", preset.name}});
}

support::Expected<std::string> mergedCustomPresets(std::optional<std::string_view> existing,
                                                   const std::vector<SpotifyPreset>& presets) {
  // The last argument turns exceptions off; unparsable text yields a discarded value, which is not
  // an array.
  nlohmann::json list = nlohmann::json::parse(existing.value_or("[]"), nullptr, false);
  const bool arrayOfObjects =
      list.is_array() &&
      std::all_of(list.begin(), list.end(), [](const nlohmann::json& e) { return e.is_object(); });
  // Absent or unparsable text, or an array with any element that is not an object, leads to a
  // fresh list holding just the new presets.
  if (!arrayOfObjects) list = nlohmann::json::array();

  nlohmann::json merged = nlohmann::json::array();
  for (auto& entry : list) {
    const auto name = entry.find("name");
    // Entries without a name, or with one that is not a string, cannot match and are kept.
    const bool replaced =
        name != entry.end() && name->is_string() &&
        (name->get_ref<const std::string&>() == kOwnPresetName ||
         std::any_of(presets.begin(), presets.end(), [&](const SpotifyPreset& preset) {
           return name->get_ref<const std::string&>() == preset.name;
         }));
    if (!replaced) merged.push_back(std::move(entry));
  }
  // Replaced presets move to the end: a list of A, Vesmiro and B merged with B and C becomes A, B,
  // C.
  for (const SpotifyPreset& preset : presets)
    merged.push_back({{"filters", filterList(preset.bands)}, {"name", preset.name}});
  return compactText(merged);
}

}  // namespace vesmiro::transfer::spotify_values

/*
 * Turns the text of the preferences file into an equalizer state and back, working on strings
 * alone. Reading splits the text into lines, looks up the switch and the gain keys and converts
 * the stored integers to dB. Rewriting uses the same split, filters out the equalizer entries and
 * appends fresh ones at the end. The lines are views into the caller's text, so that text has to
 * outlive them; the rewritten text is a string of its own.
 */
#include "transfer/spotify_prefs.h"

#include "support/decimal_text.h"
#include "support/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace vesmiro::transfer::spotify_prefs {

namespace {

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t feed = text.find('\n');
    lines.push_back(text.substr(0, feed));
    // Text that ends in a line feed yields one last empty line: "a\n" gives "a" and "". The
    // rewrite relies on dropping such trailing lines before it appends.
    if (feed == std::string_view::npos) return lines;
    text.remove_prefix(feed + 1);
  }
}

// The rest of the first line that starts with `key` and "=".
std::optional<std::string_view> valueOf(const std::vector<std::string_view>& lines,
                                        std::string_view key) {
  for (std::string_view line : lines)
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return line.substr(key.size() + 1);
  return std::nullopt;
}

// A line's key: the text before its first "=", the whole line when it has none.
std::string_view keyOf(std::string_view line) { return line.substr(0, line.find('=')); }

// Compares whole keys, so a longer key that merely starts like one of these stays in the file.
bool isEqualizerKey(std::string_view key) {
  if (key == kSwitchKey) return true;
  for (std::size_t band = 0; band < kSpotifyBandCount; ++band)
    if (key == spotifyGainKey(band)) return true;
  return false;
}

}  // namespace

std::int64_t storedGain(double gain) {
  const double clamped = std::clamp(gain, kSpotifyMinGain, kSpotifyMaxGain);
  // For example, 6 dB is 6 / 12 * 2147483647 = 1073741823.5, stored as 1073741824; -6 dB gives
  // -1073741824.
  return std::llround(clamped / kSpotifyMaxGain * kStoredFullScale);
}

double gainFromStored(std::string_view value) {
  std::string_view number = support::trimBlanks(value);
  // A leading plus is a decimal number too; the C-locale reader alone refuses it.
  if (number.starts_with('+') && number.size() > 1 && number[1] != '-' && number[1] != '+')
    number.remove_prefix(1);
  auto parsed = support::parseCDecimal(number);
  if (!parsed || !std::isfinite(*parsed)) return 0;
  double stored = *parsed;
  // Rounding to tenths hides the integer's rounding: 1073741824 comes back as just over 6 dB and
  // becomes 6.0.
  const double gain = std::round(stored / kStoredFullScale * kSpotifyMaxGain * 10.0) / 10.0;
  // A tiny negative value rounds to -0.0, which is turned into plain zero here.
  return gain == 0.0 ? 0.0 : gain;
}

EqualizerState readEqualizer(std::string_view text) {
  const std::vector<std::string_view> lines = linesOf(text);
  EqualizerState state;
  state.enabled = valueOf(lines, kSwitchKey) == "true";
  for (std::size_t band = 0; band < kSpotifyBandCount; ++band)
    state.bands[band] = gainFromStored(valueOf(lines, spotifyGainKey(band)).value_or(""));
  return state;
}

std::string rewriteEqualizer(std::string_view text, const EqualizerState& state) {
  std::vector<std::string_view> kept;
  for (std::string_view line : linesOf(text))
    if (!isEqualizerKey(keyOf(line))) kept.push_back(line);
  while (!kept.empty() && kept.back().empty()) kept.pop_back();

  std::string out;
  for (std::string_view line : kept) {
    out.append(line);
    out.push_back('\n');
  }
  out.append(kSwitchKey).append(state.enabled ? "=true" : "=false").push_back('\n');
  for (std::size_t band = 0; band < kSpotifyBandCount; ++band) {
    const double gain = std::clamp(state.bands[band], kSpotifyMinGain, kSpotifyMaxGain);
    if (std::abs(gain) < kSilentGain) continue;
    out.append(spotifyGainKey(band)).append("=").append(std::to_string(storedGain(gain)));
    out.push_back('\n');
  }
  return out;
}

}  // namespace vesmiro::transfer::spotify_prefs

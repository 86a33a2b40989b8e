#include "transfer/spotify_values.h"
#include "transfer/spotify_store_texts.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace vesmiro::transfer::spotify_values {
namespace {

using namespace std::string_literals;

TEST(SpotifyValues, RawKeyJoinsOriginAndNameBehindTheMarkerBytes) {
  EXPECT_EQ(rawKey("_https://o", "acct:eq"),
            "_https://o\x00\x01"
            "acct:eq"s);
}

TEST(SpotifyValues, TextsAreLatin1WhenTheyFitAndUtf16Otherwise) {
  const struct {
    const char* what;
    std::string text;
    std::string raw;
  } cases[] = {
      {"empty list", "[]", "\x01[]"s},
      {"Latin-1 letters", "Bäß",
       "\x01"
       "B\xE4\xDF"s},
      {"above U+00FF", "Bass €",
       "\x00"
       "B\0a\0s\0s\0 \0\xAC\x20"s},
      {"outside the BMP", "\xF0\x9F\x8E\xB5", "\x00\x3C\xD8\xB5\xDF"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeRawValue(c.text), c.raw) << c.what;
    EXPECT_EQ(decodeRawValue(c.raw), c.text) << c.what;
  }
}

TEST(SpotifyValues, UnknownOrBrokenValuesDecodeLeniently) {
  EXPECT_EQ(decodeRawValue(""), std::nullopt);
  EXPECT_EQ(decodeRawValue("\x02xyz"), std::nullopt);
  // A lone surrogate and a dangling byte become replacement characters.
  EXPECT_EQ(decodeRawValue("\x00\x00\xD8"
                           "a\x00"
                           "b"s),
            "\xEF\xBF\xBD"
            "a\xEF\xBF\xBD");
}

TEST(SpotifyValues, FilterGainsAreClampedAndRoundedHalfAwayFromZero) {
  const std::pair<double, double> cases[] = {{3.46, 3.5}, {20, 12},    {-20, -12},
                                             {-0.04, 0},  {0.05, 0.1}, {-2.25, -2.3}};
  for (const auto& [gain, expected] : cases) EXPECT_DOUBLE_EQ(filterGain(gain), expected) << gain;
}

TEST(SpotifyValues, SavedPresetIsCompactJsonWithSortedKeys) {
  auto text = savedPresetText({.name = "Wohnzimmer", .bands = {3.46, 20, 0, -1, 0, 1.25}});
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"displayName":"Wohnzimmer","filters":[)"
      R"({"frequency":60,"gain":3.5,"key":"audio.equalizer.low_shelf_gain_v2","type":"lowshelf"},)"
      R"({"frequency":150,"gain":12,"key":"audio.equalizer.low_peak_gain_v2","type":"peaking"},)"
      R"({"frequency":400,"gain":0,"key":"audio.equalizer.low_mid_peak_gain_v2","type":"peaking"},)"
      R"({"frequency":1000,"gain":-1,"key":"audio.equalizer.high_mid_peak_gain_v2","type":"peaking"},)"
      R"({"frequency":2400,"gain":0,"key":"audio.equalizer.high_peak_gain_v2","type":"peaking"},)"
      R"({"frequency":15000,"gain":1.3,"key":"audio.equalizer.high_shelf_gain_v2","type":"highshelf"}],)"
      R"("key":"Wohnzimmer"})");
}

TEST(SpotifyValues, CustomListReplacesSameNamesAndTheOwnEntryKeepingTheRestInOrder) {
  const std::vector<SpotifyPreset> presets = {{.name = "Küche"}, {.name = "Bad"}};
  auto names = [](const std::string& text) {
    std::vector<std::string> result;
    for (const auto& entry : nlohmann::json::parse(text)) result.push_back(entry["name"]);
    return result;
  };
  const struct {
    const char* what;
    std::optional<std::string> existing;
    std::vector<std::string> names;
  } cases[] = {
      {"none yet", std::nullopt, {"Küche", "Bad"}},
      {"same names and own entry replaced",
       R"([{"name":"Rock"},{"name":"Bad","x":1},{"name":"Vesmiro"},{"name":"Jazz"}])",
       {"Rock", "Jazz", "Küche", "Bad"}},
      {"not JSON", "[{", {"Küche", "Bad"}},
      {"not an array of objects", R"([{"name":"Rock"},3])", {"Küche", "Bad"}},
  };
  for (const auto& c : cases) {
    auto text = mergedCustomPresets(c.existing, presets);
    ASSERT_TRUE(text) << c.what;
    EXPECT_EQ(names(*text), c.names) << c.what;
  }
}

}  // namespace
}  // namespace vesmiro::transfer::spotify_values

#include "transfer/spotify_prefs.h"

#include <gtest/gtest.h>

#include <string>

namespace vesmiro::transfer::spotify_prefs {
namespace {

TEST(SpotifyPrefs, GainsAreWrittenOnTheFullScaleAndClamped) {
  const std::pair<double, std::int64_t> cases[] = {
      {12, 2147483647}, {-12, -2147483647}, {3, 536870912}, {20, 2147483647}, {-30, -2147483647},
  };
  for (const auto& [gain, stored] : cases) EXPECT_EQ(storedGain(gain), stored) << gain;
}

TEST(SpotifyPrefs, StoredValuesReadAsGainsToOneDecimal) {
  const std::pair<const char*, double> cases[] = {
      {"1073741824", 6.0},
      {"2147483647", 12.0},
      {"-536870912", -3.0},
      {" \t536870912 ", 3.0},
      {"+1073741824", 6.0},
      {"1.5e9", 8.4},
      {"", 0.0},
      {"12abc", 0.0},
      {"nan", 0.0},
      {"inf", 0.0},
      {"1e400", 0.0},
      {"- 5", 0.0},
  };
  for (const auto& [text, gain] : cases) EXPECT_DOUBLE_EQ(gainFromStored(text), gain) << text;
}

TEST(SpotifyPrefs, ReadsTheSwitchAndTheFirstLineOfEachKey) {
  const EqualizerState state = readEqualizer(
      "audio.equalizer_v2=true\n"
      "audio.equalizer.low_shelf_gain_v2=1073741824\n"
      "audio.equalizer.low_shelf_gain_v2=0\n"
      "audio.equalizer.high_shelf_gain_v2x=2147483647\n");
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ(state.bands, (SpotifyBands{6, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(readEqualizer("audio.equalizer_v2=TRUE\n").enabled);
  EXPECT_FALSE(readEqualizer("audio.equalizer_v2=true \n").enabled);
}

TEST(SpotifyPrefs, RewriteKeepsOtherLinesInOrderAndAppendsTheEqualizerLast) {
  const std::string before =
      "autologin.username=\"someone\"\n"
      "audio.equalizer_v2=false\n"
      "ui.zoom=1.1\n"
      "audio.equalizer.low_peak_gain_v2=5\n"
      "audio.equalizer_v2\n"
      "app.last-launched-version=\"1.2\"\n"
      "\n"
      "\n";
  const std::string after =
      rewriteEqualizer(before, {.enabled = true, .bands = {3, 0.04, -20, 0, 12, -0.05}});
  EXPECT_EQ(after,
            "autologin.username=\"someone\"\n"
            "ui.zoom=1.1\n"
            "app.last-launched-version=\"1.2\"\n"
            "audio.equalizer_v2=true\n"
            "audio.equalizer.low_shelf_gain_v2=536870912\n"
            "audio.equalizer.low_mid_peak_gain_v2=-2147483647\n"
            "audio.equalizer.high_peak_gain_v2=2147483647\n"
            "audio.equalizer.high_shelf_gain_v2=-8947849\n");
  EXPECT_EQ(rewriteEqualizer("", {}), "audio.equalizer_v2=false\n");
}

}  // namespace
}  // namespace vesmiro::transfer::spotify_prefs

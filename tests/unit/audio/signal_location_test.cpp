#include "audio/signal_location.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

namespace vesmiro::audio {
namespace {

constexpr double kRate = 48000;

// A short exponential sweep, the kind of signal the page plays.
std::vector<float> sweep(std::size_t frames) {
  std::vector<float> samples(frames);
  double seconds = static_cast<double>(frames) / kRate;
  double growth = std::log(20000.0 / 50.0);
  for (std::size_t n = 0; n < frames; ++n) {
    double t = static_cast<double>(n) / kRate;
    samples[n] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 50.0 * seconds / growth *
                                                    (std::exp(t / seconds * growth) - 1)));
  }
  return samples;
}

std::vector<float> noise(std::size_t frames, double level, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> gauss(0.0f, static_cast<float>(level));
  std::vector<float> samples(frames);
  for (auto& sample : samples) sample = gauss(random);
  return samples;
}

void addAt(std::vector<float>& recording, const std::vector<float>& signal, std::size_t at,
           double gain) {
  for (std::size_t n = 0; n < signal.size() && at + n < recording.size(); ++n)
    recording[at + n] += static_cast<float>(gain * signal[n]);
}

TEST(SignalLocationTest, FindsThePlayedSignalOrSaysItIsNotThere) {
  const auto played = sweep(24000);
  struct Case {
    const char* name;
    std::size_t heardAt;  // 0: not in the recording
    double gain;
    double noiseLevel;
    std::size_t expected;
    std::size_t search;
    std::optional<std::size_t> found;
  };
  const Case cases[] = {
      {"where the clocks say", 30000, 1.0, 0.0, 30000, 4800, 30000},
      {"a server that reports 40 ms early", 30000, 1.0, 1e-4, 28080, 96000, 30000},
      {"two seconds off, at the edge of the search", 30000, 1.0, 0.0, 30000 + 96000, 96000, 30000},
      {"quiet and in noise, as a microphone hears it", 30000, 0.02, 0.005, 31000, 96000, 30000},
      {"the expected frame before the recording's start", 500, 1.0, 0.0, 0, 96000, 500},
      {"beyond the search", 30000, 1.0, 0.0, 200000, 96000, std::nullopt},
      {"only noise", 0, 0.0, 0.01, 30000, 96000, std::nullopt},
      {"silence", 0, 0.0, 0.0, 30000, 96000, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> recording = noise(300000, c.noiseLevel, 7);
    if (c.gain > 0) addAt(recording, played, c.heardAt, c.gain);
    auto location = locateSignal(recording, played, c.expected, c.search);
    ASSERT_EQ(location.has_value(), c.found.has_value());
    if (!location) continue;
    EXPECT_EQ(location->frame, *c.found);
    EXPECT_GE(location->correlation, kMinimumSignalCorrelation);
    EXPECT_LE(location->correlation, 1.0 + 1e-9);
  }
}

// A louder passage near the signal does not draw the location to itself: each lag is weighed
// against the energy it covers. Here the first half of the signal, ten times louder, would win a
// plain correlation by five to one.
TEST(SignalLocationTest, ALouderPartialCopyNearbyDoesNotWin) {
  const auto played = sweep(9600);
  std::vector<float> recording = noise(100000, 1e-3, 3);
  addAt(recording, played, 40000, 0.5);
  addAt(recording, std::vector<float>(played.begin(), played.begin() + 4800), 20000, 5.0);
  auto location = locateSignal(recording, played, 30000, 25000);
  ASSERT_TRUE(location);
  EXPECT_EQ(location->frame, 40000u);
}

// What follows a signal can repeat it (a loop, the same tone played again): of equally good
// places the earliest is the signal, even where the clocks point nearer a louder repeat.
TEST(SignalLocationTest, TheEarliestOfEquallyGoodPlacesIsTheSignal) {
  const auto played = sweep(9600);
  std::vector<float> recording = noise(100000, 1e-3, 11);
  addAt(recording, played, 30000, 0.5);
  addAt(recording, played, 60000, 1.0);
  auto location = locateSignal(recording, played, 58000, 40000);
  ASSERT_TRUE(location);
  EXPECT_EQ(location->frame, 30000u);
}

TEST(SignalLocationTest, TooShortARecordingOrAnEmptySignalIsNotLocated) {
  const auto played = sweep(4800);
  EXPECT_FALSE(locateSignal(std::vector<float>(4000, 0.1f), played, 0, 1000));
  EXPECT_FALSE(locateSignal(played, std::vector<float>{}, 0, 1000));
  EXPECT_FALSE(locateSignal(played, std::vector<float>(100, 0.0f), 0, 1000));
}

}  // namespace
}  // namespace vesmiro::audio

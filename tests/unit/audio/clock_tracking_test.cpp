#include "unit/audio/capture_fixture.h"

#include "audio/clock_tracking.h"

#include <gtest/gtest.h>

namespace vesmiro::audio::testing {
namespace {

TEST(ClockTracking, ThePpmOfTheDoneEventFollowsTheClocks) {
  struct Case {
    std::string name;
    double inputPpm;
    double outputPpm;
    double seconds;
    bool warm;
    std::optional<double> clockPpm;
  };
  const std::vector<Case> cases = {
      {"equal clocks", 0, 0, 10, true, 0.0},
      {"input 100 ppm fast", 100, 0, 10, true, 100.0},
      {"output 50 ppm fast", 0, 50, 10, true, -50.0},
      {"both drift alike", 80, 80, 10, true, 0.0},
      {"over 3000 ppm is a wrong rate", 3010, 0, 10, true, std::nullopt},
      {"2900 ppm still counts", 2900, 0, 10, true, 2900.0},
      {"under six seconds", 100, 0, 5.5, true, std::nullopt},
      {"no output engine", 100, 0, 10, false, std::nullopt},
  };
  for (const Case& c : cases) {
    CaptureFixture fixture;
    fixture.engines.inputDriftPpm = c.inputPpm;
    fixture.engines.outputDriftPpm = c.outputPpm;
    fixture.start("", false, c.warm);
    fixture.advance(c.seconds);
    auto done = fixture.stop();
    if (!c.clockPpm) {
      EXPECT_FALSE(done.event.contains("clockPpm")) << c.name << ": " << done.event.dump();
      continue;
    }
    ASSERT_TRUE(done.event.contains("clockPpm")) << c.name;
    // A drifting clock is not a whole number of ppm against the host; one part in a million of
    // slack covers the rounding of host times to nanoseconds.
    EXPECT_NEAR(done.event["clockPpm"].get<double>(), *c.clockPpm, 1.0) << c.name;
  }
}

TEST(ClockTracking, EstimatesNeedEnoughPointsOverEnoughTime) {
  auto seconds = [](std::uint64_t ticks) { return static_cast<double>(ticks) / 1e9; };
  auto points = [](std::size_t count, double spacing) {
    std::vector<ClockPoint> made;
    for (std::size_t i = 0; i < count; ++i)
      made.push_back({static_cast<std::uint64_t>(i * spacing * 1e9),
                      static_cast<std::int64_t>(i * spacing * 48000)});
    return made;
  };
  EXPECT_FALSE(estimateRate(points(50, 1.0), seconds));
  EXPECT_NEAR(*estimateRate(points(51, 0.2), seconds), 48000, 1e-6);
  // 51 points 0.1 s apart span 5 s, 4 of them after the first second.
  EXPECT_FALSE(estimateRate(points(51, 0.1), seconds));
  // Points all at one instant have no slope.
  EXPECT_FALSE(estimateRate(std::vector<ClockPoint>(60, ClockPoint{0, 0}), seconds));
  EXPECT_FALSE(clockOffsetPpm(48000, 0, 48000, 48000));
  EXPECT_FALSE(clockOffsetPpm(48000, 48000, 0, 48000));
}

}  // namespace
}  // namespace vesmiro::audio::testing

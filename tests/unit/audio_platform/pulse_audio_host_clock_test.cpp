#include "platform/linux/pulse_audio_host_clock.h"

#include <gtest/gtest.h>

namespace vesmiro::platform::linux_backend {
namespace {

// Replies are only ever late: the estimate is the earliest candidate of the last two seconds,
// so a late reply never moves it and an old early one stops counting once out of the window.
TEST(PulseHostClock, KeepsTheEarliestCandidateOfTheLastTwoSeconds) {
  PulseHostClock clock;
  EXPECT_FALSE(clock.frameZero());
  EXPECT_FALSE(clock.hostTimeOf(0, 48000));
  clock.add(1'000'000, 500'010);
  clock.add(1'040'000, 500'000);
  clock.add(1'080'000, 500'700);  // a late reply
  EXPECT_EQ(clock.frameZero(), 500'000);
  // Frame 48000 at 48 kHz is one second after frame 0, in nanoseconds.
  EXPECT_EQ(clock.hostTimeOf(48000, 48000), 1'500'000'000u);

  // 2.05 s later the early candidates have left the window.
  clock.add(3'090'000, 500'300);
  EXPECT_EQ(clock.frameZero(), 500'300);
  clock.reset();
  EXPECT_FALSE(clock.frameZero());
}

TEST(PulseHostClock, AFullWindowDropsItsOldestCandidate) {
  PulseHostClock clock;
  clock.add(0, 10);
  for (std::size_t i = 1; i < PulseHostClock::kCapacity; ++i) clock.add(static_cast<double>(i), 20);
  EXPECT_EQ(clock.frameZero(), 10);
  clock.add(static_cast<double>(PulseHostClock::kCapacity), 20);
  EXPECT_EQ(clock.frameZero(), 20);
}

}  // namespace
}  // namespace vesmiro::platform::linux_backend

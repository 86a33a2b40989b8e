#pragma once

#include <algorithm>
#include <cstdint>

namespace vesmiro::audio {

// A buffer that starts later than expected by more than this is a stall, not timing jitter.
inline constexpr double kGapToleranceSeconds = 0.005;
// A stall is filled with at most this much silence, so one long hang cannot flood the
// recording; the page sees the shortened pause rather than minutes of zeros.
inline constexpr double kMaximumGapSeconds = 5.0;

// The zero samples to insert per channel for a buffer starting `lateSeconds` after the
// expected time.
[[nodiscard]] inline std::int64_t gapFrames(double lateSeconds, double sampleRate) {
  if (!(lateSeconds > kGapToleranceSeconds)) return 0;
  return std::min(static_cast<std::int64_t>(lateSeconds * sampleRate),
                  static_cast<std::int64_t>(kMaximumGapSeconds * sampleRate));
}

}  // namespace vesmiro::audio

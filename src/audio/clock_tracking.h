#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace vesmiro::audio {

// One buffer's start on a side's clock: the engine's host time and the side's frame counter
// before the buffer's own frames were added.
struct ClockPoint {
  std::uint64_t hostTime = 0;
  std::int64_t frames = 0;
};

// A side keeps at most this many points (about 28 minutes of 2048-frame buffers at 48 kHz), so
// a long recording's logs stay bounded.
inline constexpr std::size_t kMaxClockPoints = 40'000;

using HostTimeToSeconds = std::function<double(std::uint64_t)>;

// Frames per second as the least-squares slope of frames over host seconds, or none when the
// log is too short to say: 50 points or fewer, or fewer than 31 points spanning 5 s once the
// first second (where engines still settle) is dropped.
[[nodiscard]] std::optional<double> estimateRate(std::span<const ClockPoint> points,
                                                 const HostTimeToSeconds& toSeconds);

// The input clock's offset against the output clock in parts per million, or none when either
// rate is unknown, a nominal rate is not above 0, or the offset is not finite or not below
// 3000 ppm (such an offset means a wrong nominal rate, not drift).
[[nodiscard]] std::optional<double> clockOffsetPpm(std::optional<double> inputRate,
                                                   double inputNominal,
                                                   std::optional<double> outputRate,
                                                   double outputNominal);

}  // namespace vesmiro::audio

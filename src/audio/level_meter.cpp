/*
 * Converts samples to decibel levels and limits how far back a live preview reaches.
 */
#include "audio/level_meter.h"

#include <algorithm>
#include <cmath>

namespace vesmiro::audio {

namespace {

constexpr double kFloor = 1e-12;

}  // namespace

BufferLevel measureLevel(std::span<const float> samples) {
  double peak = 0;
  double sumOfSquares = 0;
  for (float sample : samples) {
    double value = sample;
    peak = std::max(peak, std::abs(value));
    sumOfSquares += value * value;
  }
  double meanSquare = sumOfSquares / static_cast<double>(std::max<std::size_t>(samples.size(), 1));
  // A constant 0.5 reads about −6 dB in both values, since the mean square 0.25 takes the factor
  // 10.
  return BufferLevel{.peakDbfs = 20.0 * std::log10(std::max(peak, kFloor)),
                     .rmsDbfs = 10.0 * std::log10(std::max(meanSquare, kFloor))};
}

std::int64_t livePreviewBegin(std::int64_t liveIndex, std::int64_t end, double sampleRate) {
  auto window = static_cast<std::int64_t>(sampleRate * kLivePreviewSeconds);
  // At 48000 Hz the window is 24000 frames: liveIndex 10000 and end 100000 give 76000.
  return std::max(liveIndex, end - window);
}

}  // namespace vesmiro::audio

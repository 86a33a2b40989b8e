#pragma once

#include <cstdint>
#include <span>

namespace vesmiro::audio {

// Level events reach the page at most this often, and their live preview never holds more than
// this much of the recording, however long the page was not served.
inline constexpr double kLevelIntervalSeconds = 0.1;
inline constexpr double kLivePreviewSeconds = 0.5;

struct BufferLevel {
  double peakDbfs = 0;
  double rmsDbfs = 0;
};

// Peak and RMS of one buffer of channel 0 in dB full scale; silence reads as −240 dB rather
// than minus infinity, which JSON cannot carry.
[[nodiscard]] BufferLevel measureLevel(std::span<const float> samples);

// Where the live preview of a level event starts: after what the page already has, and no
// earlier than half a second before `end`.
[[nodiscard]] std::int64_t livePreviewBegin(std::int64_t liveIndex, std::int64_t end,
                                            double sampleRate);

}  // namespace vesmiro::audio

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vesmiro::audio {

// Live streaming hands the page fixed blocks of this many samples of channel 0.
inline constexpr std::size_t kStreamChunkSamples = 4096;

// A sample as a signed 16-bit value: times 32768, rounded half away from zero, clamped to the
// 16-bit range (a full-scale +1.0 would otherwise wrap to −32768).
[[nodiscard]] std::int16_t toPcm16(float sample);

// Appends to `out` the Base64 text of `samples` as little-endian 16-bit values, reusing the
// capacity of `out` and of `scratch`.
void encodePcm16Chunk(std::span<const float> samples, std::string& scratch, std::string& out);

}  // namespace vesmiro::audio

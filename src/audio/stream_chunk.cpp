/*
 * Turns blocks of float samples into Base64 text: each sample is scaled and clamped to 16 bits,
 * split into two bytes in the scratch string, and the finished block is encoded in one call.
 */
#include "audio/stream_chunk.h"

#include "support/base64.h"

#include <cmath>

namespace vesmiro::audio {

std::int16_t toPcm16(float sample) {
  // std::round rounds halves away from zero; NaN counts as silence rather than as undefined.
  double scaled = std::round(static_cast<double>(sample) * 32768.0);
  if (std::isnan(scaled)) return 0;
  // Clamped before the cast, because converting an out-of-range double to an integer is undefined:
  // 1.0 scales to 32768 and becomes 32767.
  if (scaled > 32767.0) return 32767;
  if (scaled < -32768.0) return -32768;
  return static_cast<std::int16_t>(scaled);
}

void encodePcm16Chunk(std::span<const float> samples, std::string& scratch, std::string& out) {
  scratch.resize(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The unsigned type exposes the two's-complement bits: −2 is 0xFFFE, stored as FE, then FF.
    auto value = static_cast<std::uint16_t>(toPcm16(samples[i]));
    scratch[2 * i] = static_cast<char>(value & 0xFF);
    scratch[2 * i + 1] = static_cast<char>(value >> 8);
  }
  support::base64EncodeInto(std::as_bytes(std::span(scratch.data(), scratch.size())), out);
}

}  // namespace vesmiro::audio

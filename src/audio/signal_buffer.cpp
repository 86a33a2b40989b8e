#include "audio/signal_buffer.h"

#include <algorithm>
#include <cstdint>

namespace vesmiro::audio {

platform::AudioPcmBuffer fadeInCopy(const platform::AudioPcmBuffer& buffer, double seconds) {
  platform::AudioPcmBuffer copy = buffer;
  auto frames = static_cast<std::int64_t>(buffer.frameLength());
  auto ramp = std::max<std::int64_t>(
      1, std::min(static_cast<std::int64_t>(seconds * buffer.sampleRate), frames));
  for (auto& channel : copy.channels)
    for (std::int64_t j = 0; j < std::min(ramp, frames); ++j)
      channel[j] *= static_cast<float>(static_cast<double>(j) / static_cast<double>(ramp));
  return copy;
}

}  // namespace vesmiro::audio

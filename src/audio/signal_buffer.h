#pragma once

#include "platform/audio_engine.h"

namespace vesmiro::audio {

// A test signal ready for a player: two channels of equal length, and whether it repeats.
struct SignalBuffer {
  platform::AudioPcmBuffer pcm;
  bool loop = false;

  [[nodiscard]] double seconds() const {
    return pcm.sampleRate > 0 ? static_cast<double>(pcm.frameLength()) / pcm.sampleRate : 0;
  }
};

// A copy of `buffer` that rises linearly from silence over its first `seconds`, so a looping
// tone starts without a click.
[[nodiscard]] platform::AudioPcmBuffer fadeInCopy(const platform::AudioPcmBuffer& buffer,
                                                  double seconds);

}  // namespace vesmiro::audio

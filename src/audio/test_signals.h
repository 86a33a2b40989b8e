#pragma once

#include "audio/playback_error.h"
#include "audio/signal_buffer.h"

#include <nlohmann/json.hpp>

namespace vesmiro::audio {

// The page's "tone" request: a one-second 1 kHz sine (or noise) that loops, panned with
// constant power.
[[nodiscard]] CaptureExpected<SignalBuffer> buildTone(const nlohmann::json& request,
                                                      double outputRate);

// The page's "pcm" request: its own 16-bit samples as Base64, per channel.
[[nodiscard]] CaptureExpected<SignalBuffer> buildPcm(const nlohmann::json& request,
                                                     double outputRate);

}  // namespace vesmiro::audio

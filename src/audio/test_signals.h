#pragma once

#include "audio/playback_error.h"
#include "audio/playback_request.h"
#include "audio/signal_buffer.h"

namespace vesmiro::audio {

// A one-second 1 kHz sine (or noise) at the output's rate that loops, panned with constant
// power.
[[nodiscard]] CaptureExpected<SignalBuffer> buildTone(const ToneSignal& tone, double outputRate);

// The page's own samples, at its rate or else the output's.
[[nodiscard]] CaptureExpected<SignalBuffer> buildPcm(const PcmSignal& pcm, double outputRate);

}  // namespace vesmiro::audio

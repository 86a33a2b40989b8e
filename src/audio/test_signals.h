#pragma once

#include "audio/failure_text.h"
#include "audio/playback_request.h"
#include "audio/signal_buffer.h"

namespace vesmiro::audio {

// A one-second 1 kHz sine (or noise) at the output's rate that loops, panned with constant
// power.
[[nodiscard]] support::Expected<SignalBuffer> buildTone(const ToneSignal& tone, double outputRate);

// The page's own samples, at its rate or else the output's.
[[nodiscard]] support::Expected<SignalBuffer> buildPcm(const PcmSignal& pcm, double outputRate);

}  // namespace vesmiro::audio

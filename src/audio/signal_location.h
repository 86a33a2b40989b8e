#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace vesmiro::audio {

// How far from where the clocks place a played signal its recording is looked for. The clocks
// of a healthy source are right within milliseconds; a source that reports its timing wrongly
// was seen up to two seconds off, and a remapped source on a busy PipeWire stalls for seconds.
inline constexpr double kLocationSearchSeconds = 5.0;
// At most this much of a signal is compared: a sweep is far shorter, and a long file needs no
// more to be told apart.
inline constexpr double kLocationReferenceSeconds = 10.0;
// The normalised correlation a recording must reach to count as holding the signal there. A
// loopback reaches almost 1; a microphone in a room hears the direct sound with the room's
// reflections and noise on top, and a recording that does not hold the signal stays near 0.
inline constexpr double kMinimumSignalCorrelation = 0.3;
// Places whose correlation comes this close to the best one's (as a share of it) count as
// equally good; the earliest of them is where the signal starts.
inline constexpr double kEquallyGoodShare = 0.05;

struct SignalLocation {
  // The recording's frame at which the signal's first frame lies.
  std::size_t frame = 0;
  // The normalised correlation there, between -1 and 1.
  double correlation = 0;
};

// Finds `reference` in `recording` within `searchFrames` of the frame `expected`, as the lag of
// the largest normalised cross-correlation (each lag divided by the energy of the recording it
// covers, so loud passages do not win by loudness). Of places about as good as the best, the
// earliest is taken: what follows a signal can repeat it (a loop, the same tone played again),
// while what precedes it is an earlier signal, which the caller keeps out of the recording it
// passes. Answers nothing when the recording does not reach `kMinimumSignalCorrelation`
// anywhere in the range or is too short for it.
[[nodiscard]] std::optional<SignalLocation> locateSignal(std::span<const float> recording,
                                                         std::span<const float> reference,
                                                         std::size_t expected,
                                                         std::size_t searchFrames);

}  // namespace vesmiro::audio

#pragma once

#include "support/failure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::platform {

// One section of a room correction: the audio-EQ cookbook's peaking or shelving biquad at the
// sound server's rate, the shapes the page's fit predicts with.
struct CorrectionFilter {
  enum class Kind : std::uint8_t { peaking, lowShelf, highShelf };
  Kind kind = Kind::peaking;
  double frequency = 1000;  // Hz
  double gainDb = 0;
  double q = 1;
};

struct CorrectionFilters {
  // Applied before the sections, so that no boost can clip; at most 0.
  double preampDb = 0;
  std::vector<CorrectionFilter> left;
  std::vector<CorrectionFilter> right;
};

enum class SoundServerKind : std::uint8_t { pipeWire, pulseAudio, none };

// What is installed now. Device names are the sound server's own identifiers; descriptions
// are what people read.
struct CorrectionState {
  SoundServerKind server = SoundServerKind::none;
  bool installed = false;
  std::string sink;               // the virtual output every program plays into
  std::string target;             // the device the corrected sound goes to
  std::string targetDescription;  // the same as people see it
  std::string previousDefault;    // the default output before the correction took its place
};

// A correction for every program: a virtual output on the sound server whose sound is
// filtered and passed on to the device that was measured, made the default output. It stays
// when the program ends and comes back at each login and after a restart of the sound server,
// until it is removed. Calls block for round trips to the sound server and for the correction
// to appear, up to a few seconds, so they belong on a background queue.
class RoomCorrection {
 public:
  virtual ~RoomCorrection() = default;

  [[nodiscard]] virtual CorrectionState state() = 0;
  // Installs the filters, or replaces the installed ones. `targetDescription` names the device
  // as people see it; empty: the current default output, or the device behind an installed
  // correction. A failure carries a German text for the user.
  [[nodiscard]] virtual support::Expected<CorrectionState> apply(
      const CorrectionFilters& filters, const std::string& targetDescription) = 0;
  // Removes every trace of the correction and gives the previous default output its place
  // back. Removing nothing succeeds.
  [[nodiscard]] virtual support::Expected<CorrectionState> remove() = 0;
  // The description of the device behind an installed correction that is the default output,
  // so that a measurement can play straight to the device; none otherwise.
  [[nodiscard]] virtual std::optional<std::string> bypassTarget() = 0;
};

}  // namespace vesmiro::platform

#pragma once

#include "support/failure.h"
#include "transfer/music_preset_record.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What the page asks of the music player's equalizer and what it hears back. The values are the
// page's as they came; the equalizer checks them, so that a bad request is answered with the text
// the page shows.
namespace vesmiro::transfer {

// The text for a reply whose values have no form the page can read (a name that is not UTF-8, a
// value that is not a finite number).
inline constexpr std::string_view kMusicUnreadableValuesText =
    "Die Musik-App hat unlesbare Werte geliefert.";

// The player's equalizer state; `name` is a preset whose values are read too ("" for none).
struct MusicEqRead {
  std::string name;
};

// One preset written by script into the running player.
struct MusicEqApplyOne {
  std::string name;
  double preamp = 0;
  std::vector<double> bands;
};

// Presets written into the player's preference files, around a quit and a relaunch.
struct MusicEqApplyDirect {
  std::vector<MusicPreset> presets;
};

// Puts back what an apply answered as "before": through the preference files when `direct`,
// else by script. A restore by script without `preamp` leaves the preamp alone.
struct MusicEqRestore {
  bool direct = false;
  std::string preset;
  bool enabled = false;
  std::string used;
  std::vector<double> bands;
  std::optional<double> preamp;
};

struct MusicEqPause {};

using MusicEqRequest =
    std::variant<MusicEqRead, MusicEqApplyOne, MusicEqApplyDirect, MusicEqRestore, MusicEqPause>;

// A preset's ten bands and its preamp.
struct MusicPresetValues {
  std::vector<double> bands;
  double preamp = 0;
};

// What the player held before an apply, for undoing it.
struct MusicEqBefore {
  std::string preset;
  bool enabled = false;
  // The preset the apply wrote by script; "" for a direct apply.
  std::string used;
  // Only when the player reported a whole preset's worth of values.
  std::optional<MusicPresetValues> values;
};

struct MusicEqApplied {
  // The preset that now holds the values.
  std::string preset;
  // Through the preference files; then `restarted` says whether the player was quit and
  // started again.
  bool direct = false;
  bool restarted = false;
  MusicEqBefore before;
};

struct MusicEqRestored {};

struct MusicEqPaused {
  bool paused = false;
};

struct MusicEqState {
  bool running = false;
  std::string preset;
  bool enabled = false;
  // Whether the preset asked for exists; only known while the player runs.
  bool known = false;
  std::optional<MusicPresetValues> values;
};

using MusicEqOutcome = std::variant<MusicEqApplied, MusicEqRestored, MusicEqPaused, MusicEqState>;
// A failure's text is the one the page shows.
using MusicEqReply = support::Expected<MusicEqOutcome>;

}  // namespace vesmiro::transfer

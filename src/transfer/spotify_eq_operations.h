#pragma once

#include "support/failure.h"
#include "transfer/spotify_bands.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What the page asks of the streaming client's equalizer and what it hears back. The values are
// the page's as they came; the equalizer checks them, so that a bad request is answered with the
// text the page shows.
namespace vesmiro::transfer {

// The text for a reply whose values have no form the page can read (text from the client's files
// that is not UTF-8).
inline constexpr std::string_view kSpotifyUnreadableValuesText =
    "Spotify hat unlesbare Werte geliefert.";

// The current equalizer, and whether the client runs; never starts it.
struct SpotifyEqRead {};

// One preset the page hands over; it is used only with a name and six finite gains.
struct SpotifyPresetRequest {
  std::string name;
  std::vector<double> bands;
};

// Writes the first preset's gains, switches the equalizer on and hands all presets to the
// client's local storage.
struct SpotifyEqApply {
  std::vector<SpotifyPresetRequest> presets;
};

// Puts back what an apply answered as "before"; `preset` is the saved preset text, empty for
// none.
struct SpotifyEqRestore {
  bool enabled = false;
  std::vector<double> bands;
  std::string preset;
};

struct SpotifyEqPause {};

using SpotifyEqRequest =
    std::variant<SpotifyEqRead, SpotifyEqApply, SpotifyEqRestore, SpotifyEqPause>;

struct SpotifyEqualizerValues {
  bool enabled = false;
  SpotifyBands bands{};
};

struct SpotifyEqApplied {
  SpotifyEqualizerValues before;
  // The saved preset the local storage held before, "" when it held none; absent when the
  // presets were not shown in the client.
  std::optional<std::string> beforePreset;
  // Whether the client was quit for the write and started again.
  bool restarted = false;
  bool shown = false;
};

struct SpotifyEqRestored {};

struct SpotifyEqState {
  bool running = false;
  // None when no account's preferences file was found.
  std::optional<SpotifyEqualizerValues> found;
};

struct SpotifyEqPaused {
  bool paused = false;
};

using SpotifyEqOutcome =
    std::variant<SpotifyEqApplied, SpotifyEqRestored, SpotifyEqState, SpotifyEqPaused>;
// A failure's text is the one the page shows.
using SpotifyEqReply = support::Expected<SpotifyEqOutcome>;

}  // namespace vesmiro::transfer

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The scripts that drive the music player. Every inserted name has been through
// safePresetName, so it cannot leave the string literal it stands in.
namespace vesmiro::transfer {

// The player's equalizer takes no more than this many dB either way.
inline constexpr double kScriptGainLimit = 12.0;
// How long one script may take before the scripting system gives up on the player.
inline constexpr int kScriptTimeoutSeconds = 15;

// A gain clamped to the player's range and written with one decimal and a point, whatever the
// user's locale.
[[nodiscard]] std::string scriptGain(double decibels);

// The script with the time-out around it that every run gets.
[[nodiscard]] std::string withScriptTimeout(std::string_view script);

// Writes ten bands and the preamp into a preset the player lets change (the named one when it
// can) and answers the old selection, the switch, the name written and the old values, joined
// by tabs. `bands` holds ten values.
[[nodiscard]] std::string applyScript(const std::string& safeName, double preamp,
                                      const std::vector<double>& bands);
// Answers the current preset's name, the switch, the values of the given preset (the current
// one when `safeName` is empty) and whether a current preset could be named, joined by tabs.
[[nodiscard]] std::string readScript(const std::string& safeName);

// What an undo puts back: the preset to select (none: select nothing), the preset the apply
// wrote with its old values (written only when ten bands are given), and the switch.
struct RestoreRequest {
  std::optional<std::string> safeSelection;
  std::string safeWritten;
  std::vector<double> bands;
  std::optional<double> preamp;
  bool enabled = false;
};
[[nodiscard]] std::string restoreScript(const RestoreRequest& request);

[[nodiscard]] std::string pauseScript();
[[nodiscard]] std::string quitScript();

// The fields of a script's answer, split at tabs (or any separator); an empty text has none.
[[nodiscard]] std::vector<std::string> splitFields(std::string_view text, char separator);
// Values the player wrote with the user's decimal separator, "1,5;-2;…": every piece that is
// wholly a finite number, in order.
[[nodiscard]] std::vector<double> parsePlayerValues(std::string_view text);

}  // namespace vesmiro::transfer

#include "transfer/music_eq_errors.h"

#include <algorithm>
#include <array>

namespace vesmiro::transfer {

namespace {

// The player cannot make the object, or the scripting system knows no such class.
constexpr std::array<std::int64_t, 3> kPresetRefused = {-10004, -10003, -1731};
// The user has not allowed this program to automate the player.
constexpr std::int64_t kNotPermitted = -1743;
// A time-out, no connection to the player, or the player is not running.
constexpr std::array<std::int64_t, 3> kNoAnswer = {-1712, -609, -600};

bool isIn(const auto& numbers, std::int64_t number) {
  return std::ranges::find(numbers, number) != numbers.end();
}

}  // namespace

bool isKnownScriptError(std::int64_t number) {
  return isIn(kPresetRefused, number) || number == kNotPermitted || isIn(kNoAnswer, number);
}

std::string scriptFailureText(std::int64_t number, std::string_view lastPresetName) {
  if (isIn(kPresetRefused, number))
    return "Die Musik-App lässt keine neue Voreinstellung anlegen. In Musik › Fenster › Equalizer "
           "einmal „Voreinstellung erstellen“ mit dem Namen „" +
           std::string(lastPresetName) + "“ wählen, dann erneut übertragen.";
  if (number == kNotPermitted)
    return "Vesmiro darf die Musik-App nicht steuern. In den Systemeinstellungen › Datenschutz & "
           "Sicherheit › Automation bei Vesmiro „Musik“ einschalten.";
  if (isIn(kNoAnswer, number))
    return "Die Musik-App antwortet nicht. Sie einmal öffnen und erneut übertragen.";
  return "Die Musik-App hat die Werte nicht angenommen (Fehler " + std::to_string(number) + ").";
}

}  // namespace vesmiro::transfer

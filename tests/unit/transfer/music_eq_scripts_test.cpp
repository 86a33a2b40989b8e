/*
 * Pins down the AppleScript texts that drive the Music app's equalizer and the handling of what
 * comes back. Scripts for writing, reading, pausing, restoring and quitting are compared with
 * literal copies. Around them stand the small steps they depend on: gains become text, replies
 * become numbers, error numbers become messages, and a preset name is reduced to characters that
 * may stand between the quotes of a script.
 */
#include "transfer/music_eq_scripts.h"
#include "transfer/music_eq_errors.h"
#include "transfer/music_preset_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesmiro::transfer {
namespace {

// The texts as the player must receive them, kept apart from the code that builds them so that
// a changed space, quote or comment shows here.
constexpr std::string_view kExpectedApply = R"SCRIPT(tell application "Music"
    set presetName to ""
    try
        set presetName to name of current EQ preset
    end try
    set wasOn to EQ enabled
    -- Vesmiro's own preset when Music lets a script make one (25.10.2026:
    -- „Unbekannter Objekttyp“, it does not); else one Music lets change,
    -- „Manuell“ (the one its sliders write to) first.
    set p to missing value
    if exists EQ preset "Wohnzimmer 2" then set p to EQ preset "Wohnzimmer 2"
    if p is missing value then
        try
            set p to make new EQ preset with properties {name:"Wohnzimmer 2"}
        end try
    end if
    if p is not missing value then
        if not (modifiable of p) then set p to missing value
    end if
    if p is missing value then
        set mine to (every EQ preset whose modifiable is true)
        if mine is {} then error "Die Musik-App bietet keine Voreinstellung zum Ändern an. In Musik › Fenster › Equalizer einen Regler bewegen (dann gibt es „Manuell“) und erneut übertragen." number 2
        set p to item 1 of mine
        repeat with q in mine
            if (name of q) is in {"Manual", "Manuell"} then set p to contents of q
        end repeat
    end if
    -- What the preset held before, for „Zurück“.
    set old to (band 1 of p as text) & ";" & (band 2 of p as text) & ";" & (band 3 of p as text) & ";" & (band 4 of p as text) & ";" & (band 5 of p as text) & ";" & (band 6 of p as text) & ";" & (band 7 of p as text) & ";" & (band 8 of p as text) & ";" & (band 9 of p as text) & ";" & (band 10 of p as text) & ";" & (preamp of p as text)
    set preamp of p to -3.5
        set band 1 of p to 1.0
        set band 2 of p to -2.0
        set band 3 of p to 12.0
        set band 4 of p to -12.0
        set band 5 of p to 0.0
        set band 6 of p to 2.3
        set band 7 of p to 3.4
        set band 8 of p to -0.1
        set band 9 of p to 12.0
        set band 10 of p to 4.0
    -- Selecting and switching on fail on macOS 27 (−1728); the window then shows it.
    try
        set current EQ preset to p
    end try
    try
        set EQ enabled to true
    end try
    try
        set visible of EQ window 1 to true
    end try
    return presetName & tab & (wasOn as text) & tab & (name of p) & tab & old
end tell)SCRIPT";

// The reply has four fields separated by tabs: preset name, switch, values and `known`. The values
// are those of the named preset, whichever one is selected: ten bands, then the preamp. Each `try`
// keeps its failure to itself, so the script still returns; with the selection unreadable, `known`
// stays false and the name comes from the preset that was read.
constexpr std::string_view kExpectedReadNamed = R"SCRIPT(tell application "Music"
    set presetName to ""
    set vals to ""
    set known to "false"
    try
        set presetName to name of current EQ preset
        set known to "true"
    end try
    try
        set p to EQ preset "Küche"
        if presetName is "" then set presetName to name of p
        set vals to (band 1 of p as text) & ";" & (band 2 of p as text) & ";" & (band 3 of p as text) & ";" & (band 4 of p as text) & ";" & (band 5 of p as text) & ";" & (band 6 of p as text) & ";" & (band 7 of p as text) & ";" & (band 8 of p as text) & ";" & (band 9 of p as text) & ";" & (band 10 of p as text) & ";" & (preamp of p as text)
    end try
    return presetName & tab & (EQ enabled as text) & tab & vals & tab & known
end tell)SCRIPT";

// Differs from the script above in one line, the choice of `p`. If the current preset cannot be
// read, both blocks fail and the reply has an empty name, no values and `known` false.
constexpr std::string_view kExpectedReadCurrent = R"SCRIPT(tell application "Music"
    set presetName to ""
    set vals to ""
    set known to "false"
    try
        set presetName to name of current EQ preset
        set known to "true"
    end try
    try
        set p to current EQ preset
        if presetName is "" then set presetName to name of p
        set vals to (band 1 of p as text) & ";" & (band 2 of p as text) & ";" & (band 3 of p as text) & ";" & (band 4 of p as text) & ";" & (band 5 of p as text) & ";" & (band 6 of p as text) & ";" & (band 7 of p as text) & ";" & (band 8 of p as text) & ";" & (band 9 of p as text) & ";" & (band 10 of p as text) & ";" & (preamp of p as text)
    end try
    return presetName & tab & (EQ enabled as text) & tab & vals & tab & known
end tell)SCRIPT";

// The returned word tells whether the script itself stopped the music; a player that was already
// quiet gives `quiet`.
constexpr std::string_view kExpectedPause = R"SCRIPT(tell application "Music"
    if player state is playing then
        pause
        return "paused"
    end if
    return "quiet"
end tell)SCRIPT";

// Chosen to meet clamping and rounding inside a whole script: 15 becomes 12.0, -20 becomes -12.0,
// 12.04 becomes 12.0, 2.34 becomes 2.3 and -0.06 becomes -0.1, as the expected text above shows.
const std::vector<double> kBands = {1, -2.04, 15, -20, 0, 2.34, 3.36, -0.06, 12.04, 4};

// Cuts at each line feed and keeps empty lines. Text without one gives a single line, and a line
// feed at the end gives a last empty line, so a lost or added final break changes the count.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> result;
  for (std::size_t start = 0;;) {
    auto end = text.find('\n', start);
    // At the last line `end` is npos, which substr() takes as "up to the end"; subtracting `start`
    // from it would have no meaning.
    result.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return result;
    start = end + 1;
  }
}

// Line by line, so a failure names the line that differs.
void expectSameLines(std::string_view actual, std::string_view expected) {
  auto actualLines = lines(actual);
  auto expectedLines = lines(expected);
  // Has to be fatal, since the loop indexes both lists up to the expected length. It leaves this
  // helper, not the calling test, and prints the whole actual text.
  ASSERT_EQ(actualLines.size(), expectedLines.size()) << actual;
  for (std::size_t line = 0; line < expectedLines.size(); ++line)
    EXPECT_EQ(actualLines[line], expectedLines[line]) << "line " << line + 1;
}

TEST(MusicEqScripts, AreSentLineForLineAsThePlayerExpectsThem) {
  expectSameLines(applyScript("Wohnzimmer 2", -3.5, kBands), kExpectedApply);
  expectSameLines(readScript("Küche"), kExpectedReadNamed);
  // An empty name selects the script that reads the current preset.
  expectSameLines(readScript(""), kExpectedReadCurrent);
  expectSameLines(pauseScript(), kExpectedPause);
  // Addresses the app by its bundle identifier, unlike the other scripts, which use its name.
  EXPECT_EQ(quitScript(), "tell application id \"com.apple.Music\" to quit");
  EXPECT_EQ(withScriptTimeout("beep"), "with timeout of 15 seconds\nbeep\nend timeout");
  // The comment's minus is U+2212, which the player's script editor keeps as typed.
  EXPECT_NE(applyScript("x", 0, kBands).find("(\u22121728)"), std::string::npos);
}

TEST(MusicEqScripts, RestoreWritesOldValuesOnlyIntoTheWrittenPresetAndSetsTheSwitch) {
  struct Case {
    const char* label;
    RestoreRequest request;
    std::string expected;
  };
  std::vector<double> tenBands = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10.5};
  // Shared by the two cases that do write the bands. The indentation belongs to the expected text,
  // because lines are compared exactly.
  const std::string kOldBands =
      "  set band 1 of u to 1.0\n  set band 2 of u to 2.0\n  set band 3 of u to 3.0\n"
      "  set band 4 of u to 4.0\n  set band 5 of u to 5.0\n  set band 6 of u to 6.0\n"
      "  set band 7 of u to 7.0\n  set band 8 of u to 8.0\n  set band 9 of u to 9.0\n"
      "  set band 10 of u to 10.5\n";
  // The old values are written back when a written preset is named and exactly ten bands are
  // given; otherwise that block is left out, and an empty selection drops its line's content as
  // well. What remains then is a line of four spaces. The switch is set in each case. A preamp of
  // -1.25 appears as -1.2: it lies exactly halfway, and formatting rounds such a tie to the even
  // digit.
  const Case cases[] = {
      {"values, preamp and selection",
       {.safeSelection = "Rock",
        .safeWritten = "Vesmiro",
        .bands = tenBands,
        .preamp = -1.25,
        .enabled = true},
       "tell application \"Music\"\n"
       "    if exists EQ preset \"Vesmiro\" then\n"
       " set u to EQ preset \"Vesmiro\"\n"
       " if modifiable of u then\n" +
           kOldBands +
           "  set preamp of u to -1.2\n"
           " end if\n"
           "end if\n"
           "    if exists EQ preset \"Rock\" then set current EQ preset to EQ preset \"Rock\"\n"
           "    set EQ enabled to true\n"
           "end tell"},
      {"no preamp given",
       {.safeWritten = "Manuell", .bands = tenBands, .enabled = false},
       "tell application \"Music\"\n"
       "    if exists EQ preset \"Manuell\" then\n"
       " set u to EQ preset \"Manuell\"\n"
       " if modifiable of u then\n" +
           kOldBands +
           " end if\n"
           "end if\n"
           "    \n"
           "    set EQ enabled to false\n"
           "end tell"},
      {"nothing was written",
       {.safeSelection = "Rock", .safeWritten = "", .bands = tenBands, .enabled = true},
       "tell application \"Music\"\n"
       "    \n"
       "    if exists EQ preset \"Rock\" then set current EQ preset to EQ preset \"Rock\"\n"
       "    set EQ enabled to true\n"
       "end tell"},
      {"nine bands",
       {.safeWritten = "Vesmiro", .bands = {1, 2, 3, 4, 5, 6, 7, 8, 9}, .enabled = false},
       "tell application \"Music\"\n    \n    \n    set EQ enabled to false\nend tell"},
  };
  for (const auto& testCase : cases) {
    // Names the case in a failure, as expectSameLines() reports nothing but the line.
    SCOPED_TRACE(testCase.label);
    expectSameLines(restoreScript(testCase.request), testCase.expected);
  }
}

TEST(MusicEqScripts, GainsAreClampedAndWrittenWithOneDecimalAndAPoint) {
  // Values are limited to -12 up to 12 and then rounded to one decimal, with `.0` written out for
  // whole numbers. 0.05001 lies just above the halfway point, so it goes up to 0.1 without
  // depending on how a tie is rounded.
  const std::pair<double, const char*> cases[] = {{15, "12.0"},    {-20, "-12.0"},  {2.34, "2.3"},
                                                  {-2.36, "-2.4"}, {0, "0.0"},      {12, "12.0"},
                                                  {1e6, "12.0"},   {0.05001, "0.1"}};
  for (auto [gain, expected] : cases) EXPECT_EQ(scriptGain(gain), expected) << "gain " << gain;
}

TEST(MusicEqScripts, PlayerValuesAreReadWithPointOrCommaAndWholePiecesOnly) {
  // A piece counts only if it is a finite number from end to end, so ` 2` and `3 ` are lost
  // through their blanks, and 1e400 through its size. Dropped pieces leave no gap: in the second
  // case 4 moves up to second place. A position therefore stands for a particular band only when
  // nothing was dropped.
  const std::pair<const char*, std::vector<double>> cases[] = {
      {"1,5;-2;0", {1.5, -2, 0}}, {"1.5; 2;3 ;x;4", {1.5, 4}}, {"", {}},
      {"inf;nan;1e400;7", {7}},   {"-0,25;;3", {-0.25, 3}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parsePlayerValues(text), expected) << "values \"" << text << "\"";
}

TEST(MusicEqScripts, EveryErrorNumberOfTheTableGetsItsText) {
  const std::string noAnswer =
      "Die Musik-App antwortet nicht. Sie einmal öffnen und erneut übertragen.";
  // The preset name in this text is the one passed to scriptFailureText(), so the user is told
  // which name to create.
  const std::string refused =
      "Die Musik-App lässt keine neue Voreinstellung anlegen. In Musik › Fenster › Equalizer "
      "einmal „Voreinstellung erstellen“ mit dem Namen „Küche“ wählen, dann erneut übertragen.";
  const std::string notPermitted =
      "Vesmiro darf die Musik-App nicht steuern. In den Systemeinstellungen › Datenschutz & "
      "Sicherheit › Automation bei Vesmiro „Musik“ einschalten.";
  // Number 2 is the one the apply script raises itself when no preset can be changed. It gets the
  // general text with the number, as do -1728 and 0.
  const std::pair<std::int64_t, std::string> cases[] = {
      {-10004, refused},
      {-10003, refused},
      {-1731, refused},
      {-1743, notPermitted},
      {-1712, noAnswer},
      {-609, noAnswer},
      {-600, noAnswer},
      {2, "Die Musik-App hat die Werte nicht angenommen (Fehler 2)."},
      {-1728, "Die Musik-App hat die Werte nicht angenommen (Fehler -1728)."},
      {0, "Die Musik-App hat die Werte nicht angenommen (Fehler 0)."},
  };
  for (const auto& [number, text] : cases) {
    EXPECT_EQ(scriptFailureText(number, "Küche"), text) << "error " << number;
    // Derives the expected answer from the text: an error is known exactly when it has a message
    // of its own. The prefix must reach as far as `hat die Werte`, because two of the special
    // messages also begin with `Die Musik-App`.
    EXPECT_EQ(isKnownScriptError(number), !text.starts_with("Die Musik-App hat die Werte"))
        << "error " << number;
  }
}

TEST(MusicPresetName, KeepsOnlyWhatAScriptStringCanHoldSafely) {
  // Characters that are not allowed are removed, not replaced: the line feed in `Zeile\nzwei`
  // joins the words, and `×` leaves two blanks. Trimming comes after that, since `😀 Kino` would
  // otherwise keep its leading blank. Names are cut at 48 letters, and one with nothing left
  // becomes `Vesmiro`. Quotes and backslashes must go because the scripts put the name between
  // double quotes. `ɏ` (U+024F) is the last Latin letter kept here; `ɐ` (U+0250) is dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"Wohnzimmer", "Wohnzimmer"},
      {"%&/!?*#", "Vesmiro"},
      {"", "Vesmiro"},
      {"  Raum   2  ", "Raum   2"},
      {"\tKüche\t", "Küche"},
      {std::string(60, 'a'), std::string(48, 'a')},
      {"Mein \"Raum\"", "Mein Raum"},
      {"a\\\" & return \"b", "a  return b"},
      {"Ku\u0308che", "Küche"},  // composed before filtering, so the umlaut survives
      {"Größe × 2 ÷ 3", "Größe  2  3"},
      {"Zeile\nzwei\u00A0drei", "Zeilezweidrei"},
      {"Bühne·(Süd)_1.5-x", "Bühne·(Süd)_1.5-x"},
      {"リビング 客厅 거실", "リビング 客厅 거실"},
      {"Ĳssel ǅ ɏ ɐ", "Ĳssel ǅ ɏ"},
      {"😀 Kino", "Kino"},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(safePresetName(name), expected) << "name \"" << name << "\"";
}

}  // namespace
}  // namespace vesmiro::transfer

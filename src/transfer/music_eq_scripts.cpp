/*
 * Builds the AppleScript texts that drive the player's equalizer and parses the text that comes
 * back. Apply and read fill placeholders in a template, while restore is put together line by line
 * because its parts depend on the request. Names are placed between quotes without escaping, so
 * they must already be safe when they arrive. Gains go out with a decimal point, and the values
 * that return may carry a comma. The order of the tab-separated fields is a contract with the code
 * that splits them.
 */
#include "transfer/music_eq_scripts.h"

#include "support/decimal_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vesmiro::transfer {

namespace {

// Placeholders stand between « and », which no safe name and no number can hold.
constexpr std::string_view kApplyTemplate = R"SCRIPT(tell application "Music"
    set presetName to ""
    try
        set presetName to name of current EQ preset
    end try
    set wasOn to EQ enabled
    -- Vesmiro's own preset when Music lets a script make one (25.10.2026:
    -- „Unbekannter Objekttyp“, it does not); else one Music lets change,
    -- „Manuell“ (the one its sliders write to) first.
    set p to missing value
    if exists EQ preset "«name»" then set p to EQ preset "«name»"
    if p is missing value then
        try
            set p to make new EQ preset with properties {name:"«name»"}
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
    set preamp of p to «preamp»
        set band 1 of p to «value of band 1»
        set band 2 of p to «value of band 2»
        set band 3 of p to «value of band 3»
        set band 4 of p to «value of band 4»
        set band 5 of p to «value of band 5»
        set band 6 of p to «value of band 6»
        set band 7 of p to «value of band 7»
        set band 8 of p to «value of band 8»
        set band 9 of p to «value of band 9»
        set band 10 of p to «value of band 10»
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

// Each try block keeps a failed lookup from ending the script, so a preset that cannot be read
// leaves the values empty. The switch is read outside them, and an error there fails the whole
// script.
constexpr std::string_view kReadTemplate = R"SCRIPT(tell application "Music"
    set presetName to ""
    set vals to ""
    set known to "false"
    try
        set presetName to name of current EQ preset
        set known to "true"
    end try
    try
        set p to «target»
        if presetName is "" then set presetName to name of p
        set vals to (band 1 of p as text) & ";" & (band 2 of p as text) & ";" & (band 3 of p as text) & ";" & (band 4 of p as text) & ";" & (band 5 of p as text) & ";" & (band 6 of p as text) & ";" & (band 7 of p as text) & ";" & (band 8 of p as text) & ";" & (band 9 of p as text) & ";" & (band 10 of p as text) & ";" & (preamp of p as text)
    end try
    return presetName & tab & (EQ enabled as text) & tab & vals & tab & known
end tell)SCRIPT";

// MusicEQ::pause compares the answer with the word paused, so the two must change together. The
// other word means that nothing was playing and nothing was done.
constexpr std::string_view kPauseScript = R"SCRIPT(tell application "Music"
    if player state is playing then
        pause
        return "paused"
    end if
    return "quiet"
end tell)SCRIPT";

// Addresses the player by the same identifier that MusicEQ uses to see whether it is running.
constexpr std::string_view kQuitScript =
    R"SCRIPT(tell application id "com.apple.Music" to quit)SCRIPT";

// The search resumes behind the inserted value, so a value that contained the placeholder would
// not be replaced again and the loop still ends.
void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

// Bands count from 0 here and from 1 in the script, so band 0 gives the placeholder for band 1.
// The closing mark belongs to it and keeps band 1 from matching the start of band 10.
std::string bandPlaceholder(std::size_t band) {
  return "«value of band " + std::to_string(band + 1) + "»";
}

}  // namespace

std::string scriptGain(double decibels) {
  // Clamping turns an infinite gain into the limit and bounds the length of the text written
  // below.
  double clamped = std::clamp(decibels, -kScriptGainLimit, kScriptGainLimit);
  // to_chars never uses the locale's decimal separator, unlike printf.
  char buffer[32];
  // One digit follows the point: within the limit, 3.14159 becomes 3.1 and 3 becomes 3.0. The
  // characters are not null-terminated, so the returned end pointer marks where the text stops.
  auto end =
      std::to_chars(buffer, buffer + sizeof buffer, clamped, std::chars_format::fixed, 1).ptr;
  return std::string(buffer, end);
}

// The timeout is a block in AppleScript, so the script has to stand on lines of its own between
// its opening and its end.
std::string withScriptTimeout(std::string_view script) {
  return "with timeout of " + std::to_string(kScriptTimeoutSeconds) + " seconds\n" +
         std::string(script) + "\nend timeout";
}

std::string applyScript(const std::string& safeName, double preamp,
                        const std::vector<double>& bands) {
  std::string script(kApplyTemplate);
  // The name occurs several times in the template, and every place has to receive the same one.
  replaceAll(script, "«name»", safeName);
  replaceAll(script, "«preamp»", scriptGain(preamp));
  // Expects ten finite values, as applyOne checks; a shorter list would leave placeholders in the
  // script.
  for (std::size_t band = 0; band < bands.size(); ++band)
    replaceAll(script, bandPlaceholder(band), scriptGain(bands[band]));
  return script;
}

std::string readScript(const std::string& safeName) {
  std::string script(kReadTemplate);
  // Without a name the target is the selected preset, a bare AppleScript term; a name needs the
  // quotes around it.
  replaceAll(script, "«target»",
             safeName.empty() ? "current EQ preset" : "EQ preset \"" + safeName + "\"");
  return script;
}

std::string restoreScript(const RestoreRequest& request) {
  std::vector<std::string> block;
  bool allFinite =
      std::ranges::all_of(request.bands, [](double value) { return std::isfinite(value); });
  // Values are written back as a whole set or not at all. If this check fails, the script still
  // restores the selection and the switch.
  if (!request.safeWritten.empty() && request.bands.size() == 10 && allFinite) {
    std::string preset = "EQ preset \"" + request.safeWritten + "\"";
    // The player may have lost the preset since the apply, or may not let it be changed. Both
    // tests make the script pass over it instead of failing.
    block.push_back("if exists " + preset + " then");
    block.push_back(" set u to " + preset);
    block.push_back(" if modifiable of u then");
    for (std::size_t band = 0; band < request.bands.size(); ++band)
      block.push_back("  set band " + std::to_string(band + 1) + " of u to " +
                      scriptGain(request.bands[band]));
    if (request.preamp) block.push_back("  set preamp of u to " + scriptGain(*request.preamp));
    block.push_back(" end if");
    block.push_back("end if");
  }
  std::string select;
  if (request.safeSelection) {
    // Selecting a preset that no longer exists would raise an error and keep the lines after it
    // from running, hence the test.
    std::string preset = "EQ preset \"" + *request.safeSelection + "\"";
    select = "if exists " + preset + " then set current EQ preset to " + preset;
  }

  std::string script = "tell application \"Music\"\n    ";
  for (std::size_t line = 0; line < block.size(); ++line)
    script += (line == 0 ? "" : "\n") + block[line];
  // Without a selection this adds a blank line, which AppleScript ignores.
  script += "\n    " + select;
  script += request.enabled ? "\n    set EQ enabled to true" : "\n    set EQ enabled to false";
  script += "\nend tell";
  return script;
}

std::string pauseScript() { return std::string(kPauseScript); }

std::string quitScript() { return std::string(kQuitScript); }

std::vector<std::string> splitFields(std::string_view text, char separator) {
  std::vector<std::string> fields;
  // Empty text gives no fields at all, not one empty field.
  if (text.empty()) return fields;
  for (std::size_t start = 0;;) {
    // Empty fields are kept so that positions hold: a;;b gives a, an empty field and b, and a;
    // gives a and an empty field.
    auto end = text.find(separator, start);
    fields.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

std::vector<double> parsePlayerValues(std::string_view text) {
  std::vector<double> values;
  for (std::string piece : splitFields(text, ';')) {
    // The player's numbers can follow the system's language, so 1,5 is read as 1.5. This works
    // because the pieces are separated by semicolons.
    std::ranges::replace(piece, ',', '.');
    // The C locale's form and nothing around it, so the whole piece must be the number.
    auto value = support::parseCDecimal(piece);
    // Unreadable pieces are left out without a failure: 1,5;x;2 gives 1.5 and 2. A caller that
    // relies on positions must therefore check the count, as playerValues does.
    if (!value || !std::isfinite(*value)) continue;
    values.push_back(*value);
  }
  return values;
}

}  // namespace vesmiro::transfer

/*
 * Carries out the page's equalizer requests by two routes: scripts sent to the player, or its
 * preference files changed while it is closed. A request enters through answer, perform picks the
 * operation by the variant's type, and the result returns as one common outcome or as a failure
 * text. Script operations rebuild their values from a reply split at tabs. Direct operations quit
 * a running player, wait for it to settle, change the files and then start it again. The name of
 * the last single apply is the state that carries over between requests, and it feeds the script
 * error texts.
 */
#include "transfer/music_eq.h"

#include "transfer/music_eq_errors.h"
#include "transfer/music_preset_name.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <type_traits>

namespace vesmiro::transfer {

namespace {

constexpr std::string_view kTenBandsText = "Zehn Bänder werden gebraucht.";
constexpr std::string_view kTenBandsEachText = "Zehn Bänder je Voreinstellung werden gebraucht.";
constexpr std::string_view kQuitFailedText =
    "Die Musik-App ließ sich nicht beenden. Bitte Musik selbst beenden und erneut übertragen.";
constexpr std::string_view kNotControlledText = "Die Musik-App ließ sich nicht steuern.";

// A preset's old values as the player reports them: ten bands, then the preamp.
constexpr std::size_t kPlayerValueCount = kPresetBandCount + 1;

// An empty list passes, so callers check the number of bands as well.
bool allFinite(const std::vector<double>& values) {
  return std::ranges::all_of(values, [](double value) { return std::isfinite(value); });
}

// A short reply reads as if its missing fields were empty: with two fields, index 3 gives an empty
// string, which playerValues turns into no values.
std::string field(const std::vector<std::string>& fields, std::size_t index) {
  return index < fields.size() ? fields[index] : std::string();
}

// The bands and the preamp, when the player gave exactly a preset's worth of values.
std::optional<MusicPresetValues> playerValues(std::string_view text) {
  std::vector<double> values = parsePlayerValues(text);
  // Unreadable pieces are dropped while parsing, so one bad band among eleven numbers leaves ten.
  // Rejecting that count keeps later bands from sliding into the wrong place and the preamp from
  // being taken for a band.
  if (values.size() != kPlayerValueCount) return std::nullopt;
  return MusicPresetValues{
      .bands = std::vector<double>(values.begin(), values.begin() + kPresetBandCount),
      .preamp = values.back()};
}

}  // namespace

// The four services are held by reference and must outlive this object. The default name gives a
// script failure before the first single apply something to show.
MusicEQ::MusicEQ(platform::ScriptHost& scripts, platform::Workspace& workspace,
                 MusicPresets& presets, platform::SystemLog& log, Options options)
    : scripts_(scripts),
      workspace_(workspace),
      presets_(presets),
      log_(log),
      options_(options),
      lastPresetName_(kDefaultPresetName) {}

support::Expected<std::string> MusicEQ::runScript(std::string_view script) {
  auto result = scripts_.run(withScriptTimeout(script));
  if (result) return std::move(*result);
  const auto& error = result.error();
  // A number without a text of its own tells the user little, so the message that came with it is
  // kept in the log.
  if (!isKnownScriptError(error.number))
    log_.write("Vesmiro Musik: " + std::to_string(error.number) + " " + error.message);
  return support::fail(scriptFailureText(error.number, lastPresetName_));
}

bool MusicEQ::isMusicRunning() { return workspace_.isRunning(kBundleIdentifier); }

support::Expected<void> MusicEQ::quitMusic() {
  VESMIRO_TRY(runScript(quitScript()));
  // The quit script's return does not prove that the process has ended, so the workspace is
  // polled, by default every 200 ms for up to 10 s. The steady clock keeps a change of the system
  // time from moving the deadline.
  auto deadline = std::chrono::steady_clock::now() + options_.quitTimeout;
  while (isMusicRunning() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(options_.quitPoll);
  // The loop also ends at the deadline, so this second look tells a closed player from one that is
  // still running.
  if (isMusicRunning()) return support::fail(std::string(kQuitFailedText));
  std::this_thread::sleep_for(options_.quitSettle);
  return {};
}

// If the workspace gives no location, nothing is started and no failure is reported.
void MusicEQ::relaunchMusic() {
  if (auto location = workspace_.applicationLocation(kBundleIdentifier))
    workspace_.launchInBackground(*location);
}

MusicEQ::Result<MusicEqApplied> MusicEQ::applyOne(const std::string& name, double preamp,
                                                  const std::vector<double>& bands) {
  // Checked before any state changes, so a refused request neither replaces the remembered name
  // nor reaches the player.
  if (bands.size() != kPresetBandCount || !allFinite(bands) || !std::isfinite(preamp))
    return support::fail(std::string(kTenBandsText));
  std::string safeName = safePresetName(name);
  // Set before the script runs, because runScript puts this name into the text for a refused
  // preset.
  lastPresetName_ = safeName;
  auto result = runScript(applyScript(safeName, preamp, bands));
  if (!result) return std::unexpected(result.error());

  // The apply script answers with the selected preset, whether the equalizer was on, the preset
  // written and its old values, for example Rock, true, Manuell and eleven numbers joined by
  // semicolons.
  auto fields = splitFields(*result, '\t');
  // The script may fall back to another modifiable preset, so the name it reports wins over the
  // requested one. A restore then addresses the preset that was really changed.
  std::string written = field(fields, 2).empty() ? safeName : field(fields, 2);
  return MusicEqApplied{.preset = written,
                        .before = {.preset = field(fields, 0),
                                   .enabled = field(fields, 1) == "true",
                                   .used = written,
                                   .values = playerValues(field(fields, 3))}};
}

MusicEQ::Result<MusicEqApplied> MusicEQ::applyDirect(
    const std::vector<MusicPresets::Preset>& presets) {
  // The whole list is checked before the player is quit, so one bad preset stops the request
  // without disturbing playback. The test for an empty list is needed because all_of accepts one,
  // and front() below needs an element.
  bool usable = !presets.empty() && std::ranges::all_of(presets, [](const auto& preset) {
    return !preset.name.empty() && preset.bands.size() == kPresetBandCount &&
           allFinite(preset.bands) && std::isfinite(preset.preamp);
  });
  if (!usable) return support::fail(std::string(kTenBandsEachText));

  bool wasRunning = isMusicRunning();
  // The quit has to come before the write, since the player saves its own preferences when it
  // closes.
  if (wasRunning) VESMIRO_TRY(quitMusic());
  auto previous = presets_.writePresets(presets);
  // The player is brought back even when the write failed, as the user left it running.
  if (wasRunning) relaunchMusic();
  if (!previous) return std::unexpected(support::forLog(previous.error()));

  return MusicEqApplied{
      .preset = presets.front().name,
      .direct = true,
      .restarted = wasRunning,
      .before = {.preset = previous->selection,
                 .enabled = previous->enabled,
                 .values = MusicPresetValues{.bands = previous->leading.bands,
                                             .preamp = previous->leading.preamp}}};
}

MusicEQ::Result<MusicEqRestored> MusicEQ::restoreByScript(const std::string& preset, bool enabled,
                                                          const std::string& used,
                                                          const std::vector<double>& bands,
                                                          std::optional<double> preamp) {
  // An empty name is passed on as empty, which makes restoreScript leave out the part that writes
  // values.
  RestoreRequest request{.safeWritten = used.empty() ? std::string() : safePresetName(used),
                         .bands = bands,
                         .preamp = preamp,
                         .enabled = enabled};
  // Left unset for an empty name, so the current selection stays as it is.
  if (!preset.empty()) request.safeSelection = safePresetName(preset);
  VESMIRO_TRY(runScript(restoreScript(request)));
  return MusicEqRestored{};
}

MusicEQ::Result<MusicEqRestored> MusicEQ::restoreDirect(const std::string& preset, bool enabled,
                                                        const std::vector<double>& bands,
                                                        double preamp) {
  bool wasRunning = isMusicRunning();
  if (wasRunning) VESMIRO_TRY(quitMusic());
  std::optional<MusicPresets::ManualValues> manual;
  // With any other number of bands no manual values are handed over, and the restore covers just
  // the selection and the switch.
  if (bands.size() == kPresetBandCount) manual = MusicPresets::ManualValues{bands, preamp};
  auto restored = presets_.restoreDirect(preset, enabled, manual);
  // Comes before the failure check, so the player is started again whether or not the restore
  // worked.
  if (wasRunning) relaunchMusic();
  if (!restored) return std::unexpected(support::forLog(restored.error()));
  return MusicEqRestored{};
}

MusicEQ::Result<MusicEqPaused> MusicEQ::pause() {
  // Asking a closed player would start it.
  if (!isMusicRunning()) return MusicEqPaused{.paused = false};
  auto result = runScript(pauseScript());
  if (!result) return std::unexpected(result.error());
  return MusicEqPaused{.paused = *result == "paused"};
}

MusicEQ::Result<MusicEqState> MusicEQ::readState(const std::string& name) {
  if (!isMusicRunning()) return MusicEqState{.running = false};
  // An empty name stays empty and makes readScript ask for the current preset instead of a named
  // one.
  auto result = runScript(readScript(name.empty() ? name : safePresetName(name)));
  if (!result) return std::unexpected(result.error());
  // The read script puts the values third and the known flag fourth, unlike the apply script,
  // which has the written name third and the values fourth.
  auto fields = splitFields(*result, '\t');
  return MusicEqState{.running = true,
                      .preset = field(fields, 0),
                      .enabled = field(fields, 1) == "true",
                      .known = field(fields, 3) == "true",
                      .values = playerValues(field(fields, 2))};
}

MusicEQ::Result<MusicEqOutcome> MusicEQ::perform(const MusicEqRequest& request) {
  // Each operation's own outcome, widened to the outcome of any.
  auto widened = [](auto result) -> Result<MusicEqOutcome> {
    if (!result) return std::unexpected(result.error());
    return MusicEqOutcome(std::move(*result));
  };
  return std::visit(
      [&](const auto& operation) -> Result<MusicEqOutcome> {
        using Operation = std::decay_t<decltype(operation)>;
        // The branches are chosen at compile time. The last one takes what remains, which is
        // MusicEqRead, so a new request type needs its own branch above it.
        if constexpr (std::is_same_v<Operation, MusicEqApplyOne>)
          return widened(applyOne(operation.name, operation.preamp, operation.bands));
        else if constexpr (std::is_same_v<Operation, MusicEqApplyDirect>)
          return widened(applyDirect(operation.presets));
        else if constexpr (std::is_same_v<Operation, MusicEqRestore>)
          return widened(operation.direct
                             ? restoreDirect(operation.preset, operation.enabled, operation.bands,
                                             operation.preamp.value_or(0))
                             : restoreByScript(operation.preset, operation.enabled, operation.used,
                                               operation.bands, operation.preamp));
        else if constexpr (std::is_same_v<Operation, MusicEqPause>)
          return widened(pause());
        else
          return widened(readState(operation.name));
      },
      request);
}

MusicEqReply MusicEQ::answer(const MusicEqRequest& request) {
  auto result = perform(request);
  if (result) return std::move(*result);
  // Texts meant for the user pass through unchanged; other failures go to the log, and the page
  // gets the fixed text.
  if (result.error().forUser()) return std::unexpected(result.error());
  log_.write("Vesmiro Musik: " + result.error().text);
  return support::fail(std::string(kNotControlledText));
}

}  // namespace vesmiro::transfer

#include "transfer/music_eq.h"

#include "bridge/event_delivery.h"
#include "bridge/lenient_arguments.h"
#include "transfer/music_eq_errors.h"
#include "transfer/music_preset_name.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vesmiro::transfer {

namespace {

constexpr std::string_view kTenBandsText = "Zehn Bänder werden gebraucht.";
constexpr std::string_view kTenBandsEachText = "Zehn Bänder je Voreinstellung werden gebraucht.";
constexpr std::string_view kQuitFailedText =
    "Die Musik-App ließ sich nicht beenden. Bitte Musik selbst beenden und erneut übertragen.";
constexpr std::string_view kNotControlledText = "Die Musik-App ließ sich nicht steuern.";
constexpr std::string_view kUnreadableText = "Die Musik-App hat unlesbare Werte geliefert.";

// A preset's old values as the player reports them: ten bands, then the preamp.
constexpr std::size_t kPlayerValueCount = kPresetBandCount + 1;

bool allFinite(const std::vector<double>& values) {
  return std::ranges::all_of(values, [](double value) { return std::isfinite(value); });
}

std::string field(const std::vector<std::string>& fields, std::size_t index) {
  return index < fields.size() ? fields[index] : std::string();
}

// Adds "bands" and "preamp" when the player gave exactly a preset's worth of values.
void addPlayerValues(nlohmann::json& target, std::string_view text) {
  std::vector<double> values = parsePlayerValues(text);
  if (values.size() != kPlayerValueCount) return;
  target["bands"] = std::vector<double>(values.begin(), values.begin() + kPresetBandCount);
  target["preamp"] = values.back();
}

// Arguments are read leniently, like every script message: a wrong type gives the default.
std::string text(const nlohmann::json& body, const char* key, std::string_view fallback = "") {
  return bridge::stringArgument(body, key, fallback);
}
bool flag(const nlohmann::json& body, const char* key) {
  return bridge::booleanArgument(body, key, false);
}
// None when absent or not a number: a restore by script then leaves the preamp alone.
std::optional<double> number(const nlohmann::json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}
// The numbers of an array; other elements are skipped.
std::vector<double> numbers(const nlohmann::json& body, const char* key) {
  std::vector<double> values;
  auto found = body.find(key);
  if (found == body.end() || !found->is_array()) return values;
  for (const auto& element : *found)
    if (element.is_number()) values.push_back(element.get<double>());
  return values;
}
std::vector<MusicPresets::Preset> presetList(const nlohmann::json& body) {
  std::vector<MusicPresets::Preset> presets;
  auto found = body.find("presets");
  if (found == body.end() || !found->is_array()) return presets;
  for (const auto& element : *found) {
    if (!element.is_object()) return {};
    presets.push_back(MusicPresets::Preset{.name = text(element, "name"),
                                           .preamp = number(element, "preamp").value_or(0),
                                           .bands = numbers(element, "bands")});
  }
  return presets;
}

}  // namespace

MusicEQ::MusicEQ(platform::ScriptHost& scripts, platform::Workspace& workspace,
                 MusicPresets& presets, platform::SystemLog& log, Options options)
    : scripts_(scripts),
      workspace_(workspace),
      presets_(presets),
      log_(log),
      options_(options),
      lastPresetName_(kDefaultPresetName) {}

std::expected<std::string, MusicEQ::Failure> MusicEQ::runScript(std::string_view script) {
  auto result = scripts_.run(withScriptTimeout(script));
  if (result) return std::move(*result);
  const auto& error = result.error();
  if (!isKnownScriptError(error.number))
    log_.write("Vesmiro Musik: " + std::to_string(error.number) + " " + error.message);
  return std::unexpected(Failure{scriptFailureText(error.number, lastPresetName_)});
}

bool MusicEQ::isMusicRunning() { return workspace_.isRunning(kBundleIdentifier); }

std::expected<void, MusicEQ::Failure> MusicEQ::quitMusic() {
  if (auto quit = runScript(quitScript()); !quit) return std::unexpected(quit.error());
  auto deadline = std::chrono::steady_clock::now() + options_.quitTimeout;
  while (isMusicRunning() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(options_.quitPoll);
  if (isMusicRunning()) return std::unexpected(Failure{std::string(kQuitFailedText)});
  std::this_thread::sleep_for(options_.quitSettle);
  return {};
}

void MusicEQ::relaunchMusic() {
  if (auto location = workspace_.applicationLocation(kBundleIdentifier))
    workspace_.launchInBackground(*location);
}

MusicEQ::Result<nlohmann::json> MusicEQ::applyOne(const std::string& name, double preamp,
                                                  const std::vector<double>& bands) {
  if (bands.size() != kPresetBandCount || !allFinite(bands) || !std::isfinite(preamp))
    return std::unexpected(Failure{std::string(kTenBandsText)});
  std::string safeName = safePresetName(name);
  lastPresetName_ = safeName;
  auto result = runScript(applyScript(safeName, preamp, bands));
  if (!result) return std::unexpected(result.error());

  auto fields = splitFields(*result, '\t');
  std::string written = field(fields, 2).empty() ? safeName : field(fields, 2);
  nlohmann::json before = {
      {"preset", field(fields, 0)}, {"enabled", field(fields, 1) == "true"}, {"used", written}};
  addPlayerValues(before, field(fields, 3));
  return nlohmann::json{{"preset", written}, {"before", std::move(before)}};
}

MusicEQ::Result<nlohmann::json> MusicEQ::applyDirect(
    const std::vector<MusicPresets::Preset>& presets) {
  bool usable = !presets.empty() && std::ranges::all_of(presets, [](const auto& preset) {
    return !preset.name.empty() && preset.bands.size() == kPresetBandCount &&
           allFinite(preset.bands) && std::isfinite(preset.preamp);
  });
  if (!usable) return std::unexpected(Failure{std::string(kTenBandsEachText)});

  bool wasRunning = isMusicRunning();
  if (wasRunning)
    if (auto quit = quitMusic(); !quit) return std::unexpected(quit.error());
  auto previous = presets_.writePresets(presets);
  // The player is brought back even when the write failed, as the user left it running.
  if (wasRunning) relaunchMusic();
  if (!previous) return std::unexpected(previous.error());

  return nlohmann::json{{"preset", presets.front().name},
                        {"restarted", wasRunning},
                        {"direct", true},
                        {"before",
                         {{"preset", previous->selection},
                          {"enabled", previous->enabled},
                          {"used", ""},
                          {"direct", true},
                          {"bands", previous->leading.bands},
                          {"preamp", previous->leading.preamp}}}};
}

MusicEQ::Result<nlohmann::json> MusicEQ::restoreByScript(const std::string& preset, bool enabled,
                                                         const std::string& used,
                                                         const std::vector<double>& bands,
                                                         std::optional<double> preamp) {
  RestoreRequest request{.safeWritten = used.empty() ? std::string() : safePresetName(used),
                         .bands = bands,
                         .preamp = preamp,
                         .enabled = enabled};
  if (!preset.empty()) request.safeSelection = safePresetName(preset);
  if (auto result = runScript(restoreScript(request)); !result)
    return std::unexpected(result.error());
  return nlohmann::json::object();
}

MusicEQ::Result<nlohmann::json> MusicEQ::restoreDirect(const std::string& preset, bool enabled,
                                                       const std::vector<double>& bands,
                                                       double preamp) {
  bool wasRunning = isMusicRunning();
  if (wasRunning)
    if (auto quit = quitMusic(); !quit) return std::unexpected(quit.error());
  std::optional<MusicPresets::ManualValues> manual;
  if (bands.size() == kPresetBandCount) manual = MusicPresets::ManualValues{bands, preamp};
  auto restored = presets_.restoreDirect(preset, enabled, manual);
  if (wasRunning) relaunchMusic();
  if (!restored) return std::unexpected(restored.error());
  return nlohmann::json::object();
}

MusicEQ::Result<nlohmann::json> MusicEQ::pause() {
  // Asking a closed player would start it.
  if (!isMusicRunning()) return nlohmann::json{{"paused", false}};
  auto result = runScript(pauseScript());
  if (!result) return std::unexpected(result.error());
  return nlohmann::json{{"paused", *result == "paused"}};
}

MusicEQ::Result<nlohmann::json> MusicEQ::readState(const std::string& name) {
  if (!isMusicRunning())
    return nlohmann::json{{"preset", ""}, {"enabled", false}, {"running", false}};
  auto result = runScript(readScript(name.empty() ? name : safePresetName(name)));
  if (!result) return std::unexpected(result.error());
  auto fields = splitFields(*result, '\t');
  nlohmann::json state = {{"preset", field(fields, 0)},
                          {"enabled", field(fields, 1) == "true"},
                          {"running", true},
                          {"known", field(fields, 3) == "true"}};
  addPlayerValues(state, field(fields, 2));
  return state;
}

MusicEQ::Result<nlohmann::json> MusicEQ::perform(const nlohmann::json& body) {
  std::string op = text(body, "op");
  if (op == "apply") {
    if (body.contains("presets")) return applyDirect(presetList(body));
    return applyOne(text(body, "name", kDefaultPresetName), number(body, "preamp").value_or(0),
                    numbers(body, "bands"));
  }
  if (op == "restore") {
    auto direct = body.find("direct");
    if (direct != body.end() && direct->is_boolean() && direct->get<bool>())
      return restoreDirect(text(body, "preset"), flag(body, "enabled"), numbers(body, "bands"),
                           number(body, "preamp").value_or(0));
    return restoreByScript(text(body, "preset"), flag(body, "enabled"), text(body, "used"),
                           numbers(body, "bands"), number(body, "preamp"));
  }
  if (op == "pause") return pause();
  return readState(text(body, "name"));
}

nlohmann::json MusicEQ::answer(const std::string& id, const nlohmann::json& body) {
  return replyFor(id, body.is_object() ? perform(body) : perform(nlohmann::json::object()));
}

nlohmann::json MusicEQ::replyFor(const std::string& id, const Result<nlohmann::json>& result) {
  nlohmann::json reply = {{"event", "musicEq"}, {"id", id}};
  if (result) {
    reply.update(*result);
    reply["ok"] = true;
  } else if (const auto* shown = std::get_if<Failure>(&result.error())) {
    reply["ok"] = false;
    reply["message"] = shown->text;
  } else {
    log_.write("Vesmiro Musik: " + std::get<support::Failure>(result.error()).text);
    reply["ok"] = false;
    reply["message"] = kNotControlledText;
  }
  if (!bridge::serializeEvent(reply))
    reply = {{"event", "musicEq"}, {"id", id}, {"ok", false}, {"message", kUnreadableText}};
  return reply;
}

}  // namespace vesmiro::transfer

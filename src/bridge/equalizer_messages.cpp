#include "bridge/equalizer_messages.h"

#include "bridge/event_delivery.h"
#include "bridge/lenient_arguments.h"
#include "transfer/music_preset_name.h"

#include <optional>
#include <string_view>
#include <type_traits>

namespace vesmiro::bridge {

namespace {

nlohmann::json replyHead(std::string_view event, const std::string& id) {
  return {{"event", event}, {"id", id}};
}

// Adds the outcome's fields and "ok", or the failure's "message"; a reply that has no JSON form
// becomes the failure with `unreadableText`.
template <typename Outcome, typename Fields>
nlohmann::json finishReply(std::string_view event, const std::string& id,
                           const support::Expected<Outcome>& reply, Fields fields,
                           std::string_view unreadableText) {
  nlohmann::json encoded = replyHead(event, id);
  if (reply) {
    std::visit([&](const auto& outcome) { fields(encoded, outcome); }, *reply);
    encoded["ok"] = true;
  } else {
    encoded["ok"] = false;
    encoded["message"] = reply.error().text;
  }
  if (serializeEvent(encoded)) return encoded;
  encoded = replyHead(event, id);
  encoded["ok"] = false;
  encoded["message"] = unreadableText;
  return encoded;
}

nlohmann::json spotifyValues(const transfer::SpotifyEqualizerValues& values) {
  return {{"enabled", values.enabled}, {"bands", values.bands}};
}

void addMusicValues(nlohmann::json& target,
                    const std::optional<transfer::MusicPresetValues>& values) {
  if (!values) return;
  target["bands"] = values->bands;
  target["preamp"] = values->preamp;
}

}  // namespace

transfer::SpotifyEqRequest decodeSpotifyEqRequest(const nlohmann::json& body) {
  const std::string op = stringArgument(body, "op");
  if (op == "apply") {
    transfer::SpotifyEqApply apply;
    for (const auto& entry : objectListArgument(body, "presets"))
      apply.presets.push_back(
          {.name = stringArgument(entry, "name"), .bands = numberListArgument(entry, "bands")});
    return apply;
  }
  if (op == "restore")
    return transfer::SpotifyEqRestore{.enabled = booleanArgument(body, "enabled"),
                                      .bands = numberListArgument(body, "bands"),
                                      .preset = stringArgument(body, "preset")};
  if (op == "pause") return transfer::SpotifyEqPause{};
  return transfer::SpotifyEqRead{};
}

nlohmann::json encodeSpotifyEqReply(const std::string& id, const transfer::SpotifyEqReply& reply) {
  auto fields = [](nlohmann::json& encoded, const auto& outcome) {
    using Outcome = std::decay_t<decltype(outcome)>;
    if constexpr (std::is_same_v<Outcome, transfer::SpotifyEqApplied>) {
      nlohmann::json before = spotifyValues(outcome.before);
      if (outcome.beforePreset) before["preset"] = *outcome.beforePreset;
      encoded["before"] = std::move(before);
      encoded["restarted"] = outcome.restarted;
      encoded["shown"] = outcome.shown;
    } else if constexpr (std::is_same_v<Outcome, transfer::SpotifyEqState>) {
      encoded["found"] = outcome.found.has_value();
      encoded["running"] = outcome.running;
      if (outcome.found) encoded.update(spotifyValues(*outcome.found));
    } else if constexpr (std::is_same_v<Outcome, transfer::SpotifyEqPaused>) {
      encoded["paused"] = outcome.paused;
    }
  };
  return finishReply("spotifyEq", id, reply, fields, transfer::kSpotifyUnreadableValuesText);
}

transfer::MusicEqRequest decodeMusicEqRequest(const nlohmann::json& body) {
  const std::string op = stringArgument(body, "op");
  if (op == "apply") {
    if (!body.contains("presets"))
      return transfer::MusicEqApplyOne{
          .name = stringArgument(body, "name", transfer::kDefaultPresetName),
          .preamp = numberArgument(body, "preamp", 0),
          .bands = numberListArgument(body, "bands")};
    transfer::MusicEqApplyDirect apply;
    for (const auto& entry : objectListArgument(body, "presets"))
      apply.presets.push_back({.name = stringArgument(entry, "name"),
                               .preamp = numberArgument(entry, "preamp", 0),
                               .bands = numberListArgument(entry, "bands")});
    return apply;
  }
  if (op == "restore")
    return transfer::MusicEqRestore{.direct = booleanArgument(body, "direct"),
                                    .preset = stringArgument(body, "preset"),
                                    .enabled = booleanArgument(body, "enabled"),
                                    .used = stringArgument(body, "used"),
                                    .bands = numberListArgument(body, "bands"),
                                    .preamp = optionalNumberArgument(body, "preamp")};
  if (op == "pause") return transfer::MusicEqPause{};
  return transfer::MusicEqRead{.name = stringArgument(body, "name")};
}

nlohmann::json encodeMusicEqReply(const std::string& id, const transfer::MusicEqReply& reply) {
  auto fields = [](nlohmann::json& encoded, const auto& outcome) {
    using Outcome = std::decay_t<decltype(outcome)>;
    if constexpr (std::is_same_v<Outcome, transfer::MusicEqApplied>) {
      nlohmann::json before = {{"preset", outcome.before.preset},
                               {"enabled", outcome.before.enabled},
                               {"used", outcome.before.used}};
      addMusicValues(before, outcome.before.values);
      encoded["preset"] = outcome.preset;
      if (outcome.direct) {
        before["direct"] = true;
        encoded["direct"] = true;
        encoded["restarted"] = outcome.restarted;
      }
      encoded["before"] = std::move(before);
    } else if constexpr (std::is_same_v<Outcome, transfer::MusicEqState>) {
      encoded["preset"] = outcome.preset;
      encoded["enabled"] = outcome.enabled;
      encoded["running"] = outcome.running;
      // A closed player is not asked, so nothing is known about the preset.
      if (outcome.running) {
        encoded["known"] = outcome.known;
        addMusicValues(encoded, outcome.values);
      }
    } else if constexpr (std::is_same_v<Outcome, transfer::MusicEqPaused>) {
      encoded["paused"] = outcome.paused;
    }
  };
  return finishReply("musicEq", id, reply, fields, transfer::kMusicUnreadableValuesText);
}

}  // namespace vesmiro::bridge

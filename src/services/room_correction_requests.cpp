#include "services/room_correction_requests.h"

#include "bridge/lenient_arguments.h"

#include <cmath>

namespace vesmiro::services {

namespace {

using platform::CorrectionFilter;

std::optional<CorrectionFilter::Kind> kindOf(const nlohmann::json& type) {
  if (!type.is_string()) return std::nullopt;
  const auto& text = type.get_ref<const std::string&>();
  if (text == "peaking") return CorrectionFilter::Kind::peaking;
  if (text == "lowshelf") return CorrectionFilter::Kind::lowShelf;
  if (text == "highshelf") return CorrectionFilter::Kind::highShelf;
  return std::nullopt;
}

std::optional<double> finiteNumber(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::vector<CorrectionFilter>> channelOf(const nlohmann::json& body,
                                                       const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_array() || found->size() > kMaxCorrectionFilters)
    return std::nullopt;
  std::vector<CorrectionFilter> filters;
  for (const auto& item : *found) {
    if (!item.is_object()) return std::nullopt;
    auto kind = kindOf(item.value("type", nlohmann::json()));
    auto frequency = finiteNumber(item, "frequency");
    auto gain = finiteNumber(item, "gainDb");
    auto q = finiteNumber(item, "q");
    if (!kind || !frequency || !gain || !q) return std::nullopt;
    if (*frequency < kMinCorrectionFrequency || *frequency > kMaxCorrectionFrequency ||
        *gain < kMinCorrectionGainDb || *gain > kMaxCorrectionGainDb || !(*q > 0) ||
        *q > kMaxCorrectionQ)
      return std::nullopt;
    filters.push_back({*kind, *frequency, *gain, *q});
  }
  return filters;
}

const char* serverText(platform::SoundServerKind server) {
  switch (server) {
    case platform::SoundServerKind::pipeWire:
      return "pipewire";
    case platform::SoundServerKind::pulseAudio:
      return "pulseaudio";
    case platform::SoundServerKind::none:
      break;
  }
  return "none";
}

nlohmann::json stateAnswer(const platform::CorrectionState& state) {
  return {{"ok", true},
          {"server", serverText(state.server)},
          {"installed", state.installed},
          {"sink", state.sink},
          {"target", state.targetDescription},
          {"targetName", state.target},
          {"previousDefault", state.previousDefault}};
}

nlohmann::json failureAnswer(std::string message, const platform::CorrectionState& state) {
  nlohmann::json answer = stateAnswer(state);
  answer["ok"] = false;
  answer["message"] = std::move(message);
  return answer;
}

}  // namespace

std::optional<platform::CorrectionFilters> correctionFiltersOf(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  auto preamp = finiteNumber(body, "preampDb");
  auto left = channelOf(body, "left");
  auto right = channelOf(body, "right");
  if (!preamp || !left || !right || *preamp > 0 || *preamp < kMinCorrectionPreampDb)
    return std::nullopt;
  return platform::CorrectionFilters{*preamp, std::move(*left), std::move(*right)};
}

nlohmann::json RoomCorrectionRequests::answerFor(platform::RoomCorrection& correction,
                                                 const nlohmann::json& body) {
  const std::string op = bridge::stringArgument(body, "op");
  if (op == "state") return stateAnswer(correction.state());
  if (op == "apply") {
    auto filters = correctionFiltersOf(body);
    if (!filters) return failureAnswer(std::string(kInvalidCorrectionText), correction.state());
    auto applied = correction.apply(*filters, bridge::stringArgument(body, "target"));
    if (!applied) return failureAnswer(applied.error().text, correction.state());
    return stateAnswer(*applied);
  }
  if (op == "remove") {
    auto removed = correction.remove();
    if (!removed) return failureAnswer(removed.error().text, correction.state());
    return stateAnswer(*removed);
  }
  return failureAnswer(std::string(kUnknownCorrectionOpText), correction.state());
}

void RoomCorrectionRequests::handle(const std::string& id, const nlohmann::json& body,
                                    bridge::WeakWebView webView) {
  nlohmann::json reply = answerFor(correction_, body);
  reply["event"] = "correction";
  reply["id"] = id;
  events_.send(reply, std::move(webView));
}

}  // namespace vesmiro::services

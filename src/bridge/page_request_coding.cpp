/*
 * Reads the notification, sign-in and correction messages from the page's JSON and writes the
 * correction's answer. Text that names an action or operation becomes an enum value, with a
 * fallback for unknown text. Most members may be missing, but correction filters are all or
 * nothing: filtersOf needs both channels from channelOf, and each channel needs all its entries
 * complete.
 */
#include "bridge/page_request_coding.h"

#include "bridge/lenient_arguments.h"

#include <cmath>

namespace vesmiro::bridge {

namespace {

using nlohmann::json;
using platform::CorrectionFilter;

// Names match exactly. A missing type equals none of them, since an empty optional never equals a
// string, and so gives none like an unknown type.
std::optional<CorrectionFilter::Kind> kindOf(const json& filter) {
  auto type = optionalStringArgument(filter, "type");
  if (type == "peaking") return CorrectionFilter::Kind::peaking;
  if (type == "lowshelf") return CorrectionFilter::Kind::lowShelf;
  if (type == "highshelf") return CorrectionFilter::Kind::highShelf;
  return std::nullopt;
}

// A number the sound server can use; an infinity or NaN reads as none.
std::optional<double> finiteNumber(const json& object, const char* key) {
  auto value = optionalNumberArgument(object, key);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// An empty array is a valid channel without filters, while a missing key or a value that is no
// array gives none.
std::optional<std::vector<CorrectionFilter>> channelOf(const json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_array()) return std::nullopt;
  std::vector<CorrectionFilter> filters;
  filters.reserve(found->size());
  for (const auto& item : *found) {
    if (!item.is_object()) return std::nullopt;
    auto kind = kindOf(item);
    auto frequency = finiteNumber(item, "frequency");
    auto gain = finiteNumber(item, "gainDb");
    auto q = finiteNumber(item, "q");
    // One incomplete entry rejects the channel: if the second of three filters lacks "q", the
    // result is none, not the other two.
    if (!kind || !frequency || !gain || !q) return std::nullopt;
    filters.push_back({*kind, *frequency, *gain, *q});
  }
  return filters;
}

// A preamp of -3 with two empty arrays gives a set without filters; the same body without "right"
// gives none.
std::optional<platform::CorrectionFilters> filtersOf(const json& body) {
  auto preamp = finiteNumber(body, "preampDb");
  auto left = channelOf(body, "left");
  auto right = channelOf(body, "right");
  if (!preamp || !left || !right) return std::nullopt;
  return platform::CorrectionFilters{*preamp, std::move(*left), std::move(*right)};
}

// The last return stands outside the switch, so a value beyond the enumerators also reads as
// "none".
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

}  // namespace

NotificationRequest decodeNotificationRequest(const json& body) {
  std::string action = stringArgument(body, "action");
  using Kind = NotificationRequest::Kind;
  // An unlisted action such as "notifyRegister" becomes Kind::other with its members still read. A
  // missing time stays NaN because 0 is itself a time, the start of 1970.
  return {
      .kind = action == "notifyPermission" ? Kind::permission
              : action == "notifyLocal"    ? Kind::schedule
              : action == "notifyCancel"   ? Kind::cancel
                                           : Kind::other,
      .id = stringArgument(body, "id"),
      .at = numberArgument(body, "at", std::numeric_limits<double>::quiet_NaN()),
      .title = stringArgument(body, "title"),
      .body = stringArgument(body, "body"),
      .link = stringArgument(body, "link"),
  };
}

WebSignInRequest decodeWebSignInRequest(const json& body) {
  if (!body.is_object()) return {};
  return {.id = stringArgument(body, "id"),
          .url = optionalStringArgument(body, "url"),
          .scheme = optionalStringArgument(body, "scheme")};
}

CorrectionRequest decodeCorrectionRequest(const json& body) {
  using Operation = CorrectionRequest::Operation;
  std::string op = stringArgument(body, "op");
  CorrectionRequest request;
  request.operation = op == "state"    ? Operation::state
                      : op == "apply"  ? Operation::apply
                      : op == "remove" ? Operation::remove
                                       : Operation::unknown;
  // A rejected set leaves the operation at apply with no filters, so the receiver can tell an
  // unusable "apply" from an unknown operation.
  if (request.operation == Operation::apply && body.is_object()) request.filters = filtersOf(body);
  request.target = stringArgument(body, "target");
  return request;
}

// The state is written on failure too; only "message" depends on the outcome. Note that "target"
// carries the description, and the state's own target goes out as "targetName".
json encodeCorrectionAnswer(const CorrectionAnswer& answer) {
  json encoded = {{"ok", answer.ok},
                  {"server", serverText(answer.state.server)},
                  {"installed", answer.state.installed},
                  {"sink", answer.state.sink},
                  {"target", answer.state.targetDescription},
                  {"targetName", answer.state.target},
                  {"previousDefault", answer.state.previousDefault}};
  if (!answer.ok) encoded["message"] = answer.message;
  return encoded;
}

}  // namespace vesmiro::bridge

/*
 * Turns a typed page event into JSON and hands it on, either for one given web view or for the
 * current one. The type held in the variant picks the matching encode overload, so a new
 * alternative in PageEvent does not compile until it has an overload here.
 */
#include "bridge/event_delivery.h"

namespace vesmiro::bridge {

namespace {

using nlohmann::json;

json encode(const NotificationPermissionEvent& event) {
  return {{"event", "notify"}, {"id", event.id}, {"granted", event.granted}};
}

json encode(const WebSignInEvent& event) {
  json encoded = {{"event", "webSignIn"}, {"id", event.id}, {"ok", event.ok}};
  // Absent details are left out rather than written as false or null.
  if (event.cancelled) encoded["cancelled"] = true;
  if (event.reason) encoded["reason"] = *event.reason;
  if (event.url) encoded["url"] = *event.url;
  return encoded;
}

json encode(const UpdateEvent& event) {
  json encoded = {{"event", "update"}, {"state", event.state}};
  if (event.version) encoded["version"] = *event.version;
  return encoded;
}

}  // namespace

json encodePageEvent(const PageEvent& event) {
  return std::visit([](const auto& typed) { return encode(typed); }, event);
}

void EventDelivery::deliver(const PageEvent& event, std::weak_ptr<platform::WebView> target) {
  send(encodePageEvent(event), std::move(target));
}

void EventDelivery::deliverToCurrent(const PageEvent& event) {
  sendToCurrent(encodePageEvent(event));
}

}  // namespace vesmiro::bridge

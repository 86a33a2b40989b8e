#include "bridge/event_delivery.h"

#include "bridge/page_scripts.h"
#include "bridge/recording_transfer.h"
#include "support/worker_pool.h"

#include <cmath>

namespace vesmiro::bridge {

namespace {

// JSON (RFC 8259 §6) has no form for NaN or the infinities, and the page could not tell a
// stand-in "null" from a real one, so such an event is not sent at all.
bool hasJsonForm(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      return false;
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
      for (const auto& element : value)
        if (!hasJsonForm(element)) return false;
      return true;
    default:
      return true;
  }
}

}  // namespace

std::optional<std::string> serializeEvent(const nlohmann::json& event) {
  if (!hasJsonForm(event)) return std::nullopt;
  try {
    return event.dump();
  } catch (const nlohmann::json::exception&) {
    // Text that is not UTF-8 has no JSON form either.
    return std::nullopt;
  }
}

EventDelivery::EventDelivery(platform::MainQueue& mainQueue, PageState& pageState,
                             support::WorkerPool& backgroundQueue)
    : mainQueue_(mainQueue), pageState_(pageState), backgroundQueue_(backgroundQueue) {}

void EventDelivery::evaluate(std::string script, std::weak_ptr<platform::WebView> target) {
  if (mainQueue_.isCurrent()) {
    if (auto view = target.lock()) view->evaluateScript(script);
    return;
  }
  // Taken strongly now and kept until the script ran, as a sender on another thread expects.
  auto view = target.lock();
  if (!view) return;
  mainQueue_.async(
      [view = std::move(view), script = std::move(script)] { view->evaluateScript(script); });
}

void EventDelivery::send(const nlohmann::json& event, std::weak_ptr<platform::WebView> target) {
  if (target.expired()) return;
  auto json = serializeEvent(event);
  if (!json) return;
  evaluate(eventScript(*json), std::move(target));
}

void EventDelivery::sendSerialized(std::string_view eventJson,
                                   std::weak_ptr<platform::WebView> target) {
  if (target.expired()) return;
  evaluate(eventScript(eventJson), std::move(target));
}

void EventDelivery::sendToCurrent(const nlohmann::json& event) {
  if (mainQueue_.isCurrent()) return send(event, pageState_.currentWebView);
  // The current web view is the main thread's to read.
  mainQueue_.async([this, event] { send(event, pageState_.currentWebView); });
}

void EventDelivery::sendRecording(nlohmann::json event, std::vector<std::vector<float>> channels,
                                  std::weak_ptr<platform::WebView> target) {
  // The main queue outlives the pool's threads; this object need not.
  backgroundQueue_.post([&mainQueue = mainQueue_, event = std::move(event),
                         channels = std::move(channels), target = std::move(target)]() mutable {
    auto scripts = recordingScripts(std::move(event), splitChannels(channels));
    if (!scripts) return;
    auto view = target.lock();
    if (!view) return;
    // One main-queue item per script: their order on that one queue is what makes the page see
    // every piece before the final call, and no single item holds the main thread for long.
    for (auto& script : *scripts)
      mainQueue.async([view, script = std::move(script)] { view->evaluateScript(script); });
  });
}

}  // namespace vesmiro::bridge

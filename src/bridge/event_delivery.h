#pragma once

#include "bridge/page_events.h"
#include "bridge/page_state.h"
#include "platform/main_queue.h"
#include "platform/web_view.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::support {
class WorkerPool;
}

namespace vesmiro::bridge {

// The JSON text of an event; none when it holds a value JSON has no form for (a NaN, an
// infinity, binary data, text that is not UTF-8).
[[nodiscard]] std::optional<std::string> serializeEvent(const nlohmann::json& event);

// The JSON object the page receives for `event`.
[[nodiscard]] nlohmann::json encodePageEvent(const PageEvent& event);

// Carries events to the page's `window.vesmiroNative`. Nothing is queued or retried: an event
// for a page that is loading or has not defined the function yet is lost.
class EventDelivery final : public PageEvents {
 public:
  EventDelivery(platform::MainQueue& mainQueue, PageState& pageState,
                support::WorkerPool& backgroundQueue);

  void deliver(const PageEvent& event, std::weak_ptr<platform::WebView> target) override;
  void deliverToCurrent(const PageEvent& event) override;

  // Any thread. On the main thread the script runs at once; from other threads it is handed to
  // the main queue, which keeps the view alive until it ran.
  void send(const nlohmann::json& event, std::weak_ptr<platform::WebView> target);
  // Any thread: an event its sender wrote as JSON text itself.
  void sendSerialized(std::string_view eventJson, std::weak_ptr<platform::WebView> target);
  // Any thread: for senders without a web view of their own; they reach the current one.
  void sendToCurrent(const nlohmann::json& event);

  // Any thread. Encodes the channels' samples off the main thread, then hands the page one
  // event whose `data` (and `data2`) hold channel 0 (and 1) as Base64; only two channels are
  // ever sent.
  void sendRecording(nlohmann::json event, std::vector<std::vector<float>> channels,
                     std::weak_ptr<platform::WebView> target);

 private:
  void evaluate(std::string script, std::weak_ptr<platform::WebView> target);

  platform::MainQueue& mainQueue_;
  PageState& pageState_;
  support::WorkerPool& backgroundQueue_;
};

}  // namespace vesmiro::bridge

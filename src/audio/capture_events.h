#pragma once

#include "bridge/page_services.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace vesmiro::bridge {
class EventDelivery;
}

namespace vesmiro::audio {

// Where the capture engine's events go: the page bridge's event delivery in the program, a
// recorder in tests. Every call may come from any thread.
class CaptureEvents {
 public:
  virtual ~CaptureEvents() = default;
  virtual void send(const nlohmann::json& event, bridge::WeakWebView target) = 0;
  // An event already written as JSON text, as the audio threads write them.
  virtual void sendSerialized(std::string_view eventJson, bridge::WeakWebView target) = 0;
  // For answers to a request that came without a web view of its own.
  virtual void sendToCurrent(const nlohmann::json& event) = 0;
  // The "done" event with the recorded channels, which the bridge encodes and carries in
  // pieces when they are large.
  virtual void sendRecording(nlohmann::json event, std::vector<std::vector<float>> channels,
                             bridge::WeakWebView target) = 0;
};

// The capture engine's events through the page bridge.
class BridgeCaptureEvents final : public CaptureEvents {
 public:
  explicit BridgeCaptureEvents(bridge::EventDelivery& delivery) : delivery_(delivery) {}
  void send(const nlohmann::json& event, bridge::WeakWebView target) override;
  void sendSerialized(std::string_view eventJson, bridge::WeakWebView target) override;
  void sendToCurrent(const nlohmann::json& event) override;
  void sendRecording(nlohmann::json event, std::vector<std::vector<float>> channels,
                     bridge::WeakWebView target) override;

 private:
  bridge::EventDelivery& delivery_;
};

}  // namespace vesmiro::audio

#include "audio/capture_events.h"

#include "bridge/event_delivery.h"

namespace vesmiro::audio {

void BridgeCaptureEvents::send(const nlohmann::json& event, bridge::WeakWebView target) {
  delivery_.send(event, std::move(target));
}

void BridgeCaptureEvents::sendSerialized(std::string_view eventJson, bridge::WeakWebView target) {
  delivery_.sendSerialized(eventJson, std::move(target));
}

void BridgeCaptureEvents::sendToCurrent(const nlohmann::json& event) {
  delivery_.sendToCurrent(event);
}

void BridgeCaptureEvents::sendRecording(nlohmann::json event,
                                        std::vector<std::vector<float>> channels,
                                        bridge::WeakWebView target) {
  delivery_.sendRecording(std::move(event), std::move(channels), std::move(target));
}

}  // namespace vesmiro::audio

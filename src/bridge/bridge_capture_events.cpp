#include "bridge/bridge_capture_events.h"

#include "bridge/capture_event_json.h"
#include "bridge/event_delivery.h"

namespace vesmiro::bridge {

void BridgeCaptureEvents::send(const audio::CaptureEvent& event, Target target) {
  delivery_.send(captureEventJson(event), std::move(target));
}

void BridgeCaptureEvents::sendSerialized(std::string_view eventJson, Target target) {
  delivery_.sendSerialized(eventJson, std::move(target));
}

void BridgeCaptureEvents::sendRecording(audio::CaptureDone done,
                                        std::vector<std::vector<float>> channels, Target target) {
  delivery_.sendRecording(captureDoneJson(done), std::move(channels), std::move(target));
}

void BridgeCaptureEvents::sendMicrophoneState(const audio::MicrophoneState& state, Target target) {
  if (target.expired()) return delivery_.sendToCurrent(microphoneStateJson(state));
  delivery_.send(microphoneStateJson(state), std::move(target));
}

}  // namespace vesmiro::bridge

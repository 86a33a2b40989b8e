#pragma once

#include "audio/capture_events.h"

namespace vesmiro::bridge {

class EventDelivery;

// The capture engine's events through the page bridge, written as the page's JSON here.
class BridgeCaptureEvents final : public audio::CaptureEvents {
 public:
  explicit BridgeCaptureEvents(EventDelivery& delivery) : delivery_(delivery) {}
  void send(const audio::CaptureEvent& event, Target target) override;
  void sendSerialized(std::string_view eventJson, Target target) override;
  void sendRecording(audio::CaptureDone done, std::vector<std::vector<float>> channels,
                     Target target) override;
  void sendMicrophoneState(const audio::MicrophoneState& state, Target target) override;

 private:
  EventDelivery& delivery_;
};

}  // namespace vesmiro::bridge

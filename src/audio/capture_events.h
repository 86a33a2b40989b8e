#pragma once

#include "audio/capture_event.h"
#include "platform/web_view.h"

#include <memory>
#include <string_view>
#include <vector>

namespace vesmiro::audio {

// Where the capture engine's events go: the page bridge in the program, a recorder in tests.
// Every call may come from any thread. An expired target drops the event.
class CaptureEvents {
 public:
  using Target = std::weak_ptr<platform::WebView>;

  virtual ~CaptureEvents() = default;
  virtual void send(const CaptureEvent& event, Target target) = 0;
  // An event already written as text, as the audio threads write them.
  virtual void sendSerialized(std::string_view eventJson, Target target) = 0;
  // The recording's end with its channels, which the bridge encodes and carries in pieces when
  // they are large.
  virtual void sendRecording(CaptureDone done, std::vector<std::vector<float>> channels,
                             Target target) = 0;
  // Without a target of its own the answer reaches the current web view.
  virtual void sendMicrophoneState(const MicrophoneState& state, Target target) = 0;
};

}  // namespace vesmiro::audio

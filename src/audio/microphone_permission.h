#pragma once

#include "audio/capture_events.h"
#include "bridge/page_services.h"
#include "platform/audio_devices.h"

namespace vesmiro::audio {

// Answers the page's questions about microphone access. Linux has no per-program microphone
// permission, so "openMicSettings" opens the desktop's sound settings instead of a privacy
// pane.
class MicrophonePermission final : public bridge::MicrophonePermissionService {
 public:
  MicrophonePermission(platform::AudioDevices& devices, CaptureEvents& events)
      : devices_(devices), events_(events) {}

  void handle(const std::string& action, const std::string& id,
              bridge::WeakWebView webView) override;

 private:
  platform::AudioDevices& devices_;
  CaptureEvents& events_;
};

}  // namespace vesmiro::audio

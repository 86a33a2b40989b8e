#include "audio/microphone_permission.h"

namespace vesmiro::audio {

const char* microphoneStateName(platform::MicrophoneAccess access) {
  switch (access) {
    case platform::MicrophoneAccess::granted:
      return "granted";
    case platform::MicrophoneAccess::denied:
      return "denied";
    case platform::MicrophoneAccess::undetermined:
      return "prompt";
  }
  return "prompt";
}

void MicrophonePermission::handle(const std::string& action, const std::string& id,
                                  bridge::WeakWebView webView) {
  if (action == "openMicSettings") {
    // A desktop without sound settings has nothing to open; the page expects no answer.
    (void)devices_.openSoundSettings();
    return;
  }
  if (action != "micPermission") return;
  nlohmann::json event = {{"event", "micPermission"},
                          {"id", id},
                          {"state", microphoneStateName(devices_.microphoneAccess())}};
  if (webView.expired()) return events_.sendToCurrent(event);
  events_.send(event, std::move(webView));
}

}  // namespace vesmiro::audio

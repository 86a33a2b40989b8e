#include "audio/microphone_permission.h"

namespace vesmiro::audio {

void MicrophonePermission::handle(const std::string& action, const std::string& id,
                                  bridge::WeakWebView webView) {
  if (action == "openMicSettings") {
    // A desktop without sound settings has nothing to open; the page expects no answer.
    (void)devices_.openSoundSettings();
    return;
  }
  if (action != "micPermission") return;
  events_.sendMicrophoneState({.id = id, .access = devices_.microphoneAccess()},
                              std::move(webView));
}

}  // namespace vesmiro::audio

#pragma once

#include "bridge/page_script_texts.h"

#include <string>
#include <string_view>

namespace vesmiro::bridge {

// The scripts the native side puts into the page, kept as files in bridge/page_scripts/ and
// embedded at build time. A template marks what the program fills in with identifiers such as
// `__VESMIRO_LAUNCH_KEY__`, so it stays valid JavaScript; strings go in JSON-quoted.

// The device descriptor `window.vesmiroDevice`, injected at document start; `authHost` is the
// authentication service the page signs in with.
[[nodiscard]] std::string deviceDescriptorScript(bool updaterRunning, std::string_view authHost);
// The fetch wrapper that adds the per-launch key to same-origin "/api/" requests.
[[nodiscard]] std::string fetchWrapperScript(std::string_view launchKey);
// `script` made to run only in documents of `origin` ("http://localhost:48765"): the engine
// injects user scripts into every top-level document, and the key must not reach one that a
// frame navigated to.
[[nodiscard]] std::string restrictedToOrigin(std::string_view script, std::string_view origin);

// The guarded call that hands one event to the page; `eventJson` is inserted unchanged.
[[nodiscard]] std::string eventScript(std::string_view eventJson);

// A recording too large for one call travels as these scripts, in this order; `piece` is
// Base64 text.
inline constexpr std::string_view kTakeStartScript = page_script_texts::kTakeStart;
[[nodiscard]] std::string takePushScript(int channel, std::string_view piece);
[[nodiscard]] std::string takeFinishScript(std::string_view eventJson);

inline constexpr std::string_view kAudioDevicesChangedScript =
    page_script_texts::kAudioDevicesChanged;

}  // namespace vesmiro::bridge

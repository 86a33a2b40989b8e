#pragma once

#include <string>
#include <string_view>

namespace vesmiro::bridge {

// The texts the native side puts into the page. The page relies on them as they stand.

// The device descriptor `window.vesmiroDevice`, injected at document start.
[[nodiscard]] std::string deviceDescriptorScript(bool updaterRunning);
// The fetch wrapper that adds the per-launch key to same-origin "/api/" requests.
[[nodiscard]] std::string fetchWrapperScript(std::string_view launchKey);
// `script` made to run only in documents of `origin` ("http://localhost:48765"): the engine
// injects user scripts into every top-level document, and the key must not reach one that a
// frame navigated to. `origin` is the program's own and holds no quote.
[[nodiscard]] std::string restrictedToOrigin(std::string_view script, std::string_view origin);

// The guarded call that hands one event to the page; `eventJson` is inserted unchanged.
[[nodiscard]] std::string eventScript(std::string_view eventJson);

// A recording too large for one call travels as these scripts, in this order.
inline constexpr std::string_view kTakeStartScript = "window.__vesmiroTake=[[],[]]";
[[nodiscard]] std::string takePushScript(int channel, std::string_view piece);
[[nodiscard]] std::string takeFinishScript(std::string_view eventJson);

inline constexpr std::string_view kAudioDevicesChangedScript =
    "window.dispatchEvent(new CustomEvent('vesmiro-audio-devices'))";

}  // namespace vesmiro::bridge

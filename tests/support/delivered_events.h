#pragma once

#include "platform/testing/recording_web_view.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace vesmiro::testing {

// The events a recording web view was handed by the bridge, parsed back out of the scripts
// that call `window.vesmiroNative(…)`, in order.
[[nodiscard]] inline std::vector<nlohmann::json> deliveredEvents(
    const platform::testing::RecordingWebView& view) {
  constexpr std::string_view kCall = "vesmiroNative(";
  std::vector<nlohmann::json> events;
  for (const auto& script : view.scripts) {
    auto start = script.rfind(kCall);
    if (start == std::string::npos) continue;
    start += kCall.size();
    events.push_back(nlohmann::json::parse(script.substr(start, script.size() - start - 1)));
  }
  return events;
}

}  // namespace vesmiro::testing

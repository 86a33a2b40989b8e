#pragma once

#include "platform/application.h"

#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::app {

inline constexpr std::string_view kApplicationPage = "index.html";
inline constexpr std::string_view kDiagnosisPage = "diagnose.html";

// What the window shows for the server's published state. A published base URL wins over a
// failure: during a rebind the server may report a failure while the page stays served.
[[nodiscard]] platform::WindowContent windowContent(const std::optional<std::string>& baseURL,
                                                    const std::optional<std::string>& failure,
                                                    bool diagnose);

}  // namespace vesmiro::app

#include "app/window_content.h"

namespace vesmiro::app {

platform::WindowContent windowContent(const std::optional<std::string>& baseURL,
                                      const std::optional<std::string>& failure, bool diagnose) {
  if (baseURL)
    return platform::WindowPage{*baseURL +
                                std::string(diagnose ? kDiagnosisPage : kApplicationPage)};
  if (failure) return platform::WindowFailure{*failure};
  return platform::WindowWaiting{};
}

}  // namespace vesmiro::app

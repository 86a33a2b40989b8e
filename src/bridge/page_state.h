#pragma once

#include "platform/web_view.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace vesmiro::bridge {

// What the process knows of its page; main thread only.
struct PageState {
  // The application's web view: set when it is made and after every finished navigation. Held
  // weakly: the window owns the view.
  std::weak_ptr<platform::WebView> currentWebView;
  // The explicit port of the URL the web view was opened with; none when it had none.
  std::optional<std::uint16_t> pagePort;
};

}  // namespace vesmiro::bridge

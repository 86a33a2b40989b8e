#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vesmiro::platform {

class WebView;

struct Alert {
  std::string message;
  // The first button is the default one.
  std::vector<std::string> buttons;
};

// Native dialogs. Every call comes on the main thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows `alert` modal to the window that holds `webView` (application-modal when it has no
  // window or `webView` is null) and calls `answered` with the index of the chosen button.
  virtual void runAlert(WebView* webView, Alert alert,
                        std::function<void(std::size_t button)> answered) = 0;
};

}  // namespace vesmiro::platform

#pragma once

#include "platform/dialogs.h"

namespace vesmiro::platform::linux_backend {

// Alerts as GTK message dialogs, modal to the web view's window.
class GtkDialogs final : public Dialogs {
 public:
  void runAlert(WebView* webView, Alert alert,
                std::function<void(std::size_t button)> answered) override;
};

}  // namespace vesmiro::platform::linux_backend

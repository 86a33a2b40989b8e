#pragma once

#include "platform/dialogs.h"

namespace vesmiro::platform::linux_backend {

// Alerts as GTK message dialogs and panels as the desktop's file choosers, modal to the web
// view's window.
class GtkDialogs final : public Dialogs {
 public:
  void runAlert(WebView* webView, Alert alert,
                std::function<void(std::size_t button)> answered) override;
  void runPrompt(Prompt prompt,
                 std::function<void(std::optional<std::string> text)> answered) override;
  void runSavePanel(WebView* webView, std::string suggestedName,
                    std::function<void(std::optional<std::filesystem::path>)> chosen) override;
  void runOpenPanel(
      WebView* webView, OpenPanel panel,
      std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen) override;
};

}  // namespace vesmiro::platform::linux_backend

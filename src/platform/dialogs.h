#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::platform {

class WebView;

struct Alert {
  std::string message;
  // The first button is the default one.
  std::vector<std::string> buttons;
};

// A question with a text field; the buttons are "OK" and "Abbrechen".
struct Prompt {
  std::string message;
  std::string defaultText;
};

struct OpenPanel {
  bool multiple = false;
  bool directories = false;
};

// Native dialogs. Every call comes on the main thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows `alert` modal to the window that holds `webView` (application-modal when it has no
  // window or `webView` is null) and calls `answered` with the index of the chosen button.
  virtual void runAlert(WebView* webView, Alert alert,
                        std::function<void(std::size_t button)> answered) = 0;
  // Shows `prompt` application-modal, never attached to a window; `answered` gets the field's
  // text for "OK" and none for "Abbrechen".
  virtual void runPrompt(Prompt prompt,
                         std::function<void(std::optional<std::string> text)> answered) = 0;
  // A save panel whose name field holds `suggestedName`, modal to the web view's window;
  // `chosen` gets the target, or none when the user cancelled.
  virtual void runSavePanel(WebView* webView, std::string suggestedName,
                            std::function<void(std::optional<std::filesystem::path>)> chosen) = 0;
  // An open panel for files (and folders when allowed), modal to the web view's window;
  // `chosen` gets the selection, or none when the user cancelled.
  virtual void runOpenPanel(
      WebView* webView, OpenPanel panel,
      std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen) = 0;
};

}  // namespace vesmiro::platform

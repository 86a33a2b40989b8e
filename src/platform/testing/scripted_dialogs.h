/*
 * Records each dialog request instead of showing it: the run methods append the arguments and the
 * callback to one list per kind and return without calling the callback. The test then picks an
 * entry and calls its callback, playing the user. Entries stand in the order asked, and answering
 * one does not remove it.
 */
#pragma once

#include "platform/dialogs.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace vesmiro::platform::testing {

// Dialogs that a test answers: every alert, prompt and panel is kept with its answer callback
// until the test answers it.
class ScriptedDialogs final : public Dialogs {
 public:
  struct Shown {
    // Only the pointer is kept, so it is good for as long as the web view lives.
    WebView* webView;
    Alert alert;
    std::function<void(std::size_t)> answered;
  };
  struct ShownPrompt {
    Prompt prompt;
    std::function<void(std::optional<std::string>)> answered;
  };
  struct ShownSavePanel {
    WebView* webView;
    std::string suggestedName;
    std::function<void(std::optional<std::filesystem::path>)> chosen;
  };
  struct ShownOpenPanel {
    WebView* webView;
    OpenPanel panel;
    // An absent value and an empty list reach the program as different answers.
    std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen;
  };

  void runAlert(WebView* webView, Alert alert,
                std::function<void(std::size_t button)> answered) override {
    shown.push_back(Shown{webView, std::move(alert), std::move(answered)});
  }
  void runPrompt(Prompt prompt,
                 std::function<void(std::optional<std::string> text)> answered) override {
    prompts.push_back(ShownPrompt{std::move(prompt), std::move(answered)});
  }
  void runSavePanel(WebView* webView, std::string suggestedName,
                    std::function<void(std::optional<std::filesystem::path>)> chosen) override {
    savePanels.push_back(ShownSavePanel{webView, std::move(suggestedName), std::move(chosen)});
  }
  void runOpenPanel(
      WebView* webView, OpenPanel panel,
      std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen) override {
    openPanels.push_back(ShownOpenPanel{webView, panel, std::move(chosen)});
  }

  // A callback that asks for another alert appends here and may move the elements, so take the
  // callback out before calling it.
  std::vector<Shown> shown;
  std::vector<ShownPrompt> prompts;
  std::vector<ShownSavePanel> savePanels;
  std::vector<ShownOpenPanel> openPanels;
};

}  // namespace vesmiro::platform::testing

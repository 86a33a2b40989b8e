#pragma once

#include "platform/dialogs.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace vesmiro::platform::testing {

// Dialogs that a test answers: every alert is kept with its answer callback until the test
// chooses a button.
class ScriptedDialogs final : public Dialogs {
 public:
  struct Shown {
    WebView* webView;
    Alert alert;
    std::function<void(std::size_t)> answered;
  };

  void runAlert(WebView* webView, Alert alert,
                std::function<void(std::size_t button)> answered) override {
    shown.push_back(Shown{webView, std::move(alert), std::move(answered)});
  }

  std::vector<Shown> shown;
};

}  // namespace vesmiro::platform::testing

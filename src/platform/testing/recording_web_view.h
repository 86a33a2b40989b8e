#pragma once

#include "platform/web_view.h"

#include <string>
#include <vector>

namespace vesmiro::platform::testing {

// A web view without an engine: it keeps every script it was asked to run, in order.
class RecordingWebView final : public WebView {
 public:
  void evaluateScript(const std::string& script) override { scripts.push_back(script); }
  [[nodiscard]] bool isLoading() const override { return loading; }

  std::vector<std::string> scripts;
  bool loading = false;
};

}  // namespace vesmiro::platform::testing

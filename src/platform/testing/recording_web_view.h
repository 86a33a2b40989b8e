#pragma once

#include "platform/web_view.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace vesmiro::platform::testing {

// A web view without an engine: it keeps every script it was asked to run, in order, and every
// function call with its answer callback until the test answers it.
class RecordingWebView final : public WebView {
 public:
  void evaluateScript(const std::string& script) override { scripts.push_back(script); }
  [[nodiscard]] bool isLoading() const override { return loading; }

  struct FunctionCall {
    std::string body;
    FunctionArguments arguments;
    FunctionDone done;
  };
  void callAsyncFunction(const std::string& body, const FunctionArguments& arguments,
                         FunctionDone done) override {
    calls.push_back(FunctionCall{body, arguments, std::move(done)});
  }

  std::vector<std::string> scripts;
  bool loading = false;
  // Calls not yet answered, oldest first.
  std::deque<FunctionCall> calls;
};

}  // namespace vesmiro::platform::testing

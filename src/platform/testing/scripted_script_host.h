#pragma once

#include "platform/script_host.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vesmiro::platform::testing {

// A script host that keeps every script text it was given and answers what the test's
// responder says (an empty text when there is none).
class ScriptedScriptHost final : public ScriptHost {
 public:
  using Responder = std::function<std::expected<std::string, ScriptError>(const std::string&)>;

  explicit ScriptedScriptHost(Responder responder = {}) : responder_(std::move(responder)) {}

  [[nodiscard]] std::expected<std::string, ScriptError> run(std::string_view source) override {
    std::string text(source);
    {
      std::lock_guard lock(mutex_);
      scripts_.push_back(text);
    }
    if (!responder_) return std::string();
    return responder_(text);
  }

  [[nodiscard]] std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }

 private:
  Responder responder_;
  mutable std::mutex mutex_;
  std::vector<std::string> scripts_;
};

}  // namespace vesmiro::platform::testing

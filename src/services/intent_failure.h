#pragma once

#include <expected>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace vesmiro::services {

// The error an intent fails with; `message` is German and shown to the user as it stands.
struct IntentFailure {
  std::string message;
};

// An error the page's script raised while running an action, as the web engine described it.
// It has no German text of its own; each caller decides what the user sees.
struct PageScriptError {
  std::string description;
};

using PageFailure = std::variant<IntentFailure, PageScriptError>;
// The page's answer object, or why there is none.
using PageAnswer = std::expected<nlohmann::json, PageFailure>;

}  // namespace vesmiro::services

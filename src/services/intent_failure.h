#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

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

// What the program reads of an answer object whose "ok" was true.
struct PageReply {
  // The members a file export carries; none where the page sent no text.
  std::optional<std::string> name;
  std::optional<std::string> text;
  std::optional<std::string> base64;
  // The whole answer without its "ok", as compact JSON, for intents that print what the page
  // answered.
  std::string shown;
};

// The page's answer, or why there is none.
using PageAnswer = std::expected<PageReply, PageFailure>;

}  // namespace vesmiro::services

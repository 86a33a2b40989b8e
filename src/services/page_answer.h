#pragma once

#include "support/failure.h"

#include <optional>
#include <string>

namespace vesmiro::services {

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

// The page's answer, or why there is none: the page's own German message or a fixed text for
// the user, or, for an error the page's script raised, the web engine's description for the log.
using PageAnswer = support::Expected<PageReply>;

}  // namespace vesmiro::services

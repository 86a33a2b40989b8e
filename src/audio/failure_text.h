#pragma once

#include "support/failure.h"

#include <string>
#include <string_view>

namespace vesmiro::platform {
class SystemLog;
}

namespace vesmiro::audio {

// The text the page sees for a capture or playback `failure`: its own German text; a failure
// for the log (of the engine or a library) goes to the system log as "Vesmiro Audio: …" and is
// replaced by the calling step's `fallback`.
[[nodiscard]] std::string failureText(const support::Failure& failure, std::string_view fallback,
                                      platform::SystemLog& log);

}  // namespace vesmiro::audio

#pragma once

#include "support/failure.h"

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace vesmiro::platform {
class SystemLog;
}

namespace vesmiro::audio {

// A playback failure whose German message is shown to the page as it stands.
struct PlaybackError {
  std::string message;
};

// What capture and playback steps fail with: either a message for the page, or a failure of the
// engine or a library that only has a description for the log.
using CaptureFailure = std::variant<PlaybackError, support::Failure>;

template <typename T>
using CaptureExpected = std::expected<T, CaptureFailure>;

[[nodiscard]] inline std::unexpected<CaptureFailure> bad(std::string_view message) {
  return std::unexpected(CaptureFailure(PlaybackError{std::string(message)}));
}

// The text the page sees for `failure`: a playback error's own message; anything else goes to
// the system log as "Vesmiro Audio: …" and is replaced by the calling step's `fallback`.
[[nodiscard]] std::string failureText(const CaptureFailure& failure, std::string_view fallback,
                                      platform::SystemLog& log);

}  // namespace vesmiro::audio

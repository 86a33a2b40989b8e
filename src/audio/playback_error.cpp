#include "audio/playback_error.h"

#include "platform/system_log.h"

namespace vesmiro::audio {

std::string failureText(const CaptureFailure& failure, std::string_view fallback,
                        platform::SystemLog& log) {
  if (const auto* playback = std::get_if<PlaybackError>(&failure)) return playback->message;
  log.write("Vesmiro Audio: " + std::get<support::Failure>(failure).text);
  return std::string(fallback);
}

}  // namespace vesmiro::audio

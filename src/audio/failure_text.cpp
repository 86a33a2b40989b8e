/*
 * Splits failures by audience: text for the user is returned unchanged, other text is logged and
 * the fallback returned.
 */
#include "audio/failure_text.h"

#include "platform/system_log.h"

namespace vesmiro::audio {

std::string failureText(const support::Failure& failure, std::string_view fallback,
                        platform::SystemLog& log) {
  if (failure.forUser()) return failure.text;
  log.write("Vesmiro Audio: " + failure.text);
  return std::string(fallback);
}

}  // namespace vesmiro::audio

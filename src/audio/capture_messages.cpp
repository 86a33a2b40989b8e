#include "audio/capture_messages.h"

#include <cstdint>

namespace vesmiro::audio::messages {

namespace {

// Rates are shown as whole hertz; a fractional nominal rate is cut, never rounded up.
std::string wholeHertz(double rate) { return std::to_string(static_cast<std::int64_t>(rate)); }

}  // namespace

std::string formatChanged(double newRate, unsigned newChannels, double oldRate) {
  return std::string(kConfigurationChanged) + " Eingang jetzt " + wholeHertz(newRate) + " Hz, " +
         std::to_string(newChannels) + " Kanal, vorher " + wholeHertz(oldRate) + " Hz.";
}

std::string restartFailed(std::string_view failureText) {
  return std::string(kConfigurationChanged) + " " + std::string(failureText);
}

std::string noDataAfterRestart() {
  return std::string(kConfigurationChanged) + std::string(kNoDataAfterRestart);
}

}  // namespace vesmiro::audio::messages

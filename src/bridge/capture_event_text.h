#pragma once

#include "audio/capture_event.h"

#include <optional>
#include <string>

// The capture engine's events as the JSON text the page receives, for the engine's own queue of
// texts. Kept apart from `capture_event_json.h` so the audio code that writes texts does not
// compile the JSON library.
namespace vesmiro::bridge {

// None when the event holds a value JSON has no form for (a NaN, an infinity, text that is not
// UTF-8); such an event is not sent at all.
[[nodiscard]] std::optional<std::string> captureEventText(const audio::CaptureEvent& event);

// The audio thread's events: each is appended to `text`, and once `text` (and `scratch`) have
// the capacity of one event, writing allocates nothing. Their numbers are always finite: levels
// bottom out at −240 dB.
void appendLevelText(const audio::CaptureLevel& level, std::string& text);
void appendChunkText(const audio::CaptureChunk& chunk, std::string& scratch, std::string& text);

}  // namespace vesmiro::bridge

#include "bridge/capture_event_text.h"

#include "audio/stream_chunk.h"
#include "bridge/capture_event_json.h"
#include "bridge/event_delivery.h"
#include "support/base64.h"

#include <array>
#include <charconv>

namespace vesmiro::bridge {

namespace {

// JSON numbers (RFC 8259 §6) in their shortest exact form, as the JSON library writes them for
// the events that go through it.
template <typename Number>
void appendNumber(std::string& text, Number value) {
  std::array<char, 32> digits{};
  auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  text.append(digits.data(), written.ptr);
}

}  // namespace

std::optional<std::string> captureEventText(const audio::CaptureEvent& event) {
  return serializeEvent(captureEventJson(event));
}

void appendLevelText(const audio::CaptureLevel& level, std::string& text) {
  text += R"({"event":"capture","state":"level","peakDbfs":)";
  appendNumber(text, level.peakDbfs);
  text += R"(,"rmsDbfs":)";
  appendNumber(text, level.rmsDbfs);
  text += R"(,"seconds":)";
  appendNumber(text, level.seconds);
  if (!level.live.empty()) {
    text += R"(,"live":")";
    support::base64EncodeInto(std::as_bytes(level.live), text);
    text += R"(","liveRate":)";
    appendNumber(text, level.liveRate);
  }
  text += '}';
}

void appendChunkText(const audio::CaptureChunk& chunk, std::string& scratch, std::string& text) {
  text += R"({"event":"capture","state":"chunk","data":")";
  audio::encodePcm16Chunk(chunk.samples, scratch, text);
  text += R"(","start":)";
  appendNumber(text, chunk.start);
  text += '}';
}

}  // namespace vesmiro::bridge

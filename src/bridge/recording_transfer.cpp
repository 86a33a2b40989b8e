/*
 * Encodes a recording's float samples as Base64 and builds the page scripts that carry them. Short
 * recordings travel inside the event itself; longer ones go as pieces between a start script and a
 * finish script that holds the event.
 */
#include "bridge/recording_transfer.h"

#include "bridge/event_delivery.h"
#include "bridge/page_scripts.h"
#include "support/base64.h"

#include <algorithm>
#include <bit>

namespace vesmiro::bridge {

static_assert(std::endian::native == std::endian::little,
              "the page decodes samples as little-endian floats");
// The factor 3 keeps padding out of full runs, so their texts can be joined; the sample size keeps
// a float from being split between two pieces.
static_assert(kRunBytes % 3 == 0 && kRunBytes % sizeof(float) == 0);

void encodeChannel(std::span<const float> samples, EncodedChannel& channel) {
  auto bytes = std::as_bytes(samples);
  // A reused channel of the same length is written over without a fill or an allocation.
  channel.text.resize(support::base64EncodedSize(bytes.size()));
  char* out = channel.text.data();
  // For 1,000,000 bytes the runs are 786,432 and 213,568 bytes, and the second is written from
  // character 1,048,576. Without samples the loop does not run and the text is empty.
  for (std::size_t offset = 0; offset < bytes.size(); offset += kRunBytes) {
    auto run = bytes.subspan(offset, std::min(kRunBytes, bytes.size() - offset));
    support::base64EncodeTo(run, out);
    out += support::base64EncodedSize(run.size());
  }
}

std::vector<EncodedChannel> splitChannels(const std::vector<std::vector<float>>& channels) {
  std::vector<EncodedChannel> encoded(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) encodeChannel(channels[i], encoded[i]);
  return encoded;
}

std::optional<std::vector<std::string>> recordingScripts(
    nlohmann::json event, const std::vector<EncodedChannel>& channels) {
  // Only the first two channels ever reach the page.
  const std::size_t sent = std::min<std::size_t>(channels.size(), 2);
  // An empty channel has no pieces and an empty list passes the test, so an event without samples
  // also goes inline.
  bool inline_ = std::all_of(channels.begin(), channels.end(),
                             [](const EncodedChannel& c) { return c.pieceCount() <= 1; });
  if (inline_) {
    // Adding a member by key to a JSON array or string would throw, hence the check for an object.
    if (!channels.empty() && event.is_object()) {
      event["data"] = channels[0].text;
      if (channels.size() >= 2) event["data2"] = channels[1].text;
    }
    auto json = serializeEvent(event);
    if (!json) return std::nullopt;
    return std::vector<std::string>{eventScript(*json)};
  }

  // The event is serialised before the list is built, so a failure gives no scripts at all rather
  // than a start without its finish.
  auto json = serializeEvent(event);
  if (!json) return std::nullopt;
  std::vector<std::string> scripts;
  scripts.emplace_back(kTakeStartScript);
  // All pieces of channel 0 come before those of channel 1; 2,500,000 characters make three
  // pieces, the last one shorter.
  for (std::size_t channel = 0; channel < sent; ++channel)
    for (std::size_t i = 0; i < channels[channel].pieceCount(); ++i)
      scripts.push_back(takePushScript(static_cast<int>(channel), channels[channel].piece(i)));
  scripts.push_back(takeFinishScript(*json));
  return scripts;
}

}  // namespace vesmiro::bridge

#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::bridge {

// A recording reaches the page in runs of at most this many bytes of 32-bit float samples per
// script call: 196,608 samples, exactly 1,048,576 Base64 characters, which keeps every single
// evaluation bounded.
inline constexpr std::size_t kRunBytes = 786'432;
inline constexpr std::size_t kPieceCharacters = kRunBytes / 3 * 4;

// One channel's samples as Base64, encoded run by run into one buffer. Every run but the last
// is a multiple of 3 bytes, so the runs' texts joined are the Base64 text of the whole channel;
// piece `i` is the slice of `text` that run `i` produced.
struct EncodedChannel {
  std::string text;

  [[nodiscard]] std::size_t pieceCount() const {
    return (text.size() + kPieceCharacters - 1) / kPieceCharacters;
  }
  [[nodiscard]] std::string_view piece(std::size_t index) const {
    return std::string_view(text).substr(index * kPieceCharacters, kPieceCharacters);
  }
};

// Encodes each channel's samples (in the machine's byte order, little-endian here) run by run.
// `channel` is reused when it already has capacity, so a caller encoding many recordings
// allocates nothing per run.
void encodeChannel(std::span<const float> samples, EncodedChannel& channel);
[[nodiscard]] std::vector<EncodedChannel> splitChannels(
    const std::vector<std::vector<float>>& channels);

// The scripts that deliver `event` with the encoded channels, in the order the main queue must
// run them: one inline call when every channel fits in one piece, otherwise the collecting
// scripts for channels 0 and 1 and the final call. None when the event cannot be serialised.
[[nodiscard]] std::optional<std::vector<std::string>> recordingScripts(
    nlohmann::json event, const std::vector<EncodedChannel>& channels);

}  // namespace vesmiro::bridge

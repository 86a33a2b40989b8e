/*
 * Picks a signal type by the exact text of "kind" and fills it from the members that belong to
 * that kind. It sets no limits of its own on the numbers it reads.
 */
#include "bridge/playback_request_decoding.h"

#include "bridge/lenient_arguments.h"

#include <cmath>
#include <limits>

namespace vesmiro::bridge {

namespace {

// JSON carries no NaN, so it marks a number the page left out.
constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();

// Any text other than the two sides, a different capitalisation included, means stereo.
audio::FileChannel fileChannel(const std::string& name) {
  if (name == "left") return audio::FileChannel::left;
  if (name == "right") return audio::FileChannel::right;
  return audio::FileChannel::stereo;
}

}  // namespace

audio::PlaybackRequest decodePlaybackRequest(const nlohmann::json& playback) {
  std::string kind = stringArgument(playback, "kind");
  if (kind == "tone") {
    return audio::ToneSignal{
        .amplitude = numberArgument(playback, "amplitude", audio::kDefaultToneAmplitude),
        .pan = numberArgument(playback, "pan", 0),
        .noise = stringArgument(playback, "type") == "noise"};
  }
  if (kind == "pcm") {
    audio::PcmSignal pcm{.left = stringArgument(playback, "left"),
                         .right = stringArgument(playback, "right"),
                         .loop = booleanArgument(playback, "loop")};
    // The rate is assigned only when the page sent a number; otherwise the default that PcmSignal
    // gives itself stays. A sent 0 counts as a number and is assigned.
    if (double rate = numberArgument(playback, "sampleRate", kAbsent); !std::isnan(rate))
      pcm.sampleRate = rate;
    // The word "same" is a marker in place of samples, so it becomes a flag and the text is
    // cleared, lest it be taken for sample data.
    if (pcm.right == "same") {
      pcm.rightSameAsLeft = true;
      pcm.right.clear();
    }
    return pcm;
  }
  if (kind == "file") {
    return audio::FileSignal{.path = stringArgument(playback, "path"),
                             .seconds = numberArgument(playback, "seconds", 0),
                             .gain = numberArgument(playback, "gain", audio::kDefaultFileGain),
                             .channel = fileChannel(stringArgument(playback, "channel", "stereo"))};
  }
  return audio::UnknownSignal{};
}

}  // namespace vesmiro::bridge

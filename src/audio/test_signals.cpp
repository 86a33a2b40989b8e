/*
 * Builds two-channel buffers for playback, either by computing a tone or noise or by decoding
 * Base64 samples that came with the request. Both builders hold the sample rate to the same bounds
 * and report bad input as a failure carrying a fixed message. They share no state, so each call
 * stands alone.
 */
#include "audio/test_signals.h"

#include "audio/capture_messages.h"
#include "support/base64.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>

namespace vesmiro::audio {

namespace {

constexpr double kToneHz = 1000.0;
constexpr double kNoiseScale = 0.55;
// Rates a player can be given at all; anything outside is no format, however the page got it.
constexpr double kMaximumSampleRate = 768'000.0;

// NaN fails the first comparison, so it is refused along with zero, negative and infinite rates.
bool usableRate(double rate) { return rate > 0 && rate <= kMaximumSampleRate; }

enum class Pcm16Error { notBase64 };

// Little-endian signed 16-bit samples; a trailing odd byte is no sample and is left out.
std::expected<std::vector<float>, Pcm16Error> decodePcm16(const std::string& base64) {
  auto bytes = support::base64Decode(base64);
  if (!bytes) return std::unexpected(Pcm16Error::notBase64);
  std::vector<float> samples(bytes->size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto low = static_cast<std::uint8_t>((*bytes)[2 * i]);
    auto high = static_cast<std::uint8_t>((*bytes)[2 * i + 1]);
    // Bytes 00 80 combine to 0x8000, which the signed cast reads as −32768 and the division turns
    // into −1.0.
    auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    samples[i] = static_cast<float>(value) / 32768.0f;
  }
  return samples;
}

}  // namespace

support::Expected<SignalBuffer> buildTone(const ToneSignal& tone, double outputRate) {
  if (!usableRate(outputRate)) return support::fail(std::string(messages::kToneFailed));
  double amplitude = std::clamp(tone.amplitude, 0.0, 1.0);
  // std::clamp passes NaN through, since its comparisons with the bounds are false; here it
  // becomes silence.
  if (std::isnan(amplitude)) amplitude = 0;
  // Constant-power panning: the angle runs from 0 (left only) through π/4 (the middle) to π/2
  // (right only).
  double angle = (std::clamp(tone.pan, -1.0, 1.0) + 1.0) * std::numbers::pi / 4;
  if (std::isnan(angle)) angle = std::numbers::pi / 4;
  // The squares of the two gains add up to amplitude² at every pan; in the middle each is about
  // 0.707 of the amplitude.
  double leftGain = std::cos(angle) * amplitude;
  double rightGain = std::sin(angle) * amplitude;
  bool noise = tone.noise;

  // At a whole-number rate this second holds exactly 1000 cycles, so the loop joins without a
  // jump; at 48000 a cycle takes 48 samples. The upper bound on the rate also bounds this
  // allocation.
  auto frames = static_cast<std::size_t>(outputRate);
  SignalBuffer signal{.pcm = {.sampleRate = outputRate,
                              .channels = {std::vector<float>(frames), std::vector<float>(frames)}},
                      .loop = true};
  std::minstd_rand random(std::random_device{}());
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (std::size_t i = 0; i < frames; ++i) {
    // One value feeds both channels, so noise is panned as a single source, just like the tone.
    double value =
        noise ? uniform(random) * kNoiseScale
              : std::sin(2.0 * std::numbers::pi * kToneHz * static_cast<double>(i) / outputRate);
    signal.pcm.channels[0][i] = static_cast<float>(value * leftGain);
    signal.pcm.channels[1][i] = static_cast<float>(value * rightGain);
  }
  return signal;
}

support::Expected<SignalBuffer> buildPcm(const PcmSignal& pcm, double outputRate) {
  double rate = pcm.sampleRate.value_or(outputRate);
  std::vector<float> left;
  std::vector<float> right;
  auto decoded = decodePcm16(pcm.left);
  if (!decoded) return support::fail(std::string(messages::kPcmUnreadable));
  left = std::move(*decoded);
  if (pcm.rightSameAsLeft) {
    // The right text is not decoded in this case, so whatever it holds cannot cause a failure.
    right = left;
  } else {
    decoded = decodePcm16(pcm.right);
    if (!decoded) return support::fail(std::string(messages::kPcmUnreadable));
    right = std::move(*decoded);
  }
  std::size_t frames = std::max(left.size(), right.size());
  // One empty channel is accepted; only two empty ones are refused.
  if (frames == 0 || !usableRate(rate)) return support::fail(std::string(messages::kSignalEmpty));
  // The shorter channel is filled up with zeros: 3 and 5 samples become 5 and 5, the left ending
  // in two silent ones.
  left.resize(frames);
  right.resize(frames);
  return SignalBuffer{.pcm = {.sampleRate = rate, .channels = {std::move(left), std::move(right)}},
                      .loop = pcm.loop};
}

}  // namespace vesmiro::audio

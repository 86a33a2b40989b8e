// Test signals played into the room while a recording runs, on the output engine whose main
// mixer also feeds the output clock.

#include "audio/signal_player.h"

#include "audio/capture_messages.h"
#include "audio/file_signal.h"
#include "audio/signal_location.h"
#include "audio/test_signals.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <type_traits>

namespace vesmiro::audio {

namespace {

// The first `frames` of `channel` as a player plays `signal`: the faded copy first when it
// fades in, then the buffer again while it loops. A signal that ends by itself gives no more
// than its length.
std::vector<float> firstPlayed(const SignalBuffer& signal, bool fadeIn, std::size_t channel,
                               std::size_t frames) {
  if (channel >= signal.pcm.channels.size()) return {};
  const auto& samples = signal.pcm.channels[channel];
  if (samples.empty()) return {};
  std::vector<float> played;
  auto append = [&played, frames](const std::vector<float>& from) {
    auto count = std::min(from.size(), frames - played.size());
    played.insert(played.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(count));
  };
  if (fadeIn) append(fadeInCopy(signal.pcm, kToneFadeInSeconds).channels[channel]);
  append(samples);
  while (signal.loop && played.size() < frames) append(samples);
  return played;
}

}  // namespace

SignalPlayer::SignalPlayer(PlayerDependencies dependencies) : deps_(std::move(dependencies)) {}

void SignalPlayer::chooseOutput(const std::string& output, bool throughCorrection) {
  chosenOutput_ = output;
  throughCorrection_ = throughCorrection;
}

// A measurement plays straight to the device that is measured: an installed room correction
// would otherwise filter the very sweep that measures the room, so it is passed by unless the
// measurement is there to check it. A chosen output that is gone leaves the default in place.
void SignalPlayer::chooseOutputDevice(platform::AudioOutputEngine& engine) {
  std::string wanted = chosenOutput_;
  bypassedCorrection_ = false;
  if (wanted.empty() && !throughCorrection_ && deps_.roomCorrection) {
    if (auto target = deps_.roomCorrection->bypassTarget()) {
      wanted = *target;
      bypassedCorrection_ = true;
    }
  }
  outputInUse_.clear();
  if (!wanted.empty()) {
    if (auto device = deps_.devices.findOutputDevice(wanted);
        device && engine.setCurrentDevice(*device))
      outputInUse_ = wanted;
    else
      bypassedCorrection_ = false;
  }
  if (outputInUse_.empty())
    outputInUse_ = deps_.devices.deviceName(deps_.devices.devices().defaultOutput());
}

support::Expected<std::shared_ptr<platform::AudioOutputEngine>> SignalPlayer::prepareOutput() {
  if (outEngine_) {
    if (!outEngine_->isRunning()) {
      if (auto started = outEngine_->start(); !started)
        return std::unexpected(support::forLog(started.error()));
    }
    return outEngine_;
  }
  auto engine = deps_.engines.makeOutputEngine();
  chooseOutputDevice(*engine);
  engine->setMainMixerVolume(1.0f);
  deps_.recorder->setOutputRate(engine->outputFormat().sampleRate);
  engine->installMainMixerTap(
      kTapFrames, [weak = std::weak_ptr(deps_.recorder)](const platform::AudioBufferView& buffer,
                                                         const platform::AudioTime& time) {
        if (auto recorder = weak.lock()) recorder->handleOutput(buffer, time);
      });
  outEngine_ = engine;
  if (deps_.outputOpened) deps_.outputOpened(engine);
  if (auto started = engine->start(); !started)
    return std::unexpected(support::forLog(started.error()));
  return engine;
}

support::Expected<SignalBuffer> SignalPlayer::buildSignal(const PlaybackRequest& request,
                                                        double outputRate) {
  return std::visit(
      [&](const auto& signal) -> support::Expected<SignalBuffer> {
        using Signal = std::decay_t<decltype(signal)>;
        if constexpr (std::is_same_v<Signal, ToneSignal>)
          return buildTone(signal, outputRate);
        else if constexpr (std::is_same_v<Signal, PcmSignal>)
          return buildPcm(signal, outputRate);
        else if constexpr (std::is_same_v<Signal, FileSignal>)
          return buildFileSignal(signal, deps_.webRoot, deps_.soundFiles, deps_.log);
        else
          return support::fail(std::string(messages::kUnknownKind));
      },
      request);
}

CaptureEvent SignalPlayer::play(const PlaybackRequest& request) {
  auto output = prepareOutput();
  if (!output)
    return CaptureFailed{.message =
                             failureText(output.error(), messages::kOutputFailed, deps_.log)};
  const auto& outEngine = *output;
  auto signal = buildSignal(request, outEngine->outputFormat().sampleRate);
  if (!signal)
    return CaptureFailed{.message =
                             failureText(signal.error(), messages::kSignalFailed, deps_.log)};

  cancelFade();
  if (player_) {
    player_->stop();
    outEngine->detachPlayer(player_);
  }
  auto player = outEngine->attachPlayer();
  outEngine->setMainMixerVolume(1.0f);
  player_ = player;

  // A tone fades in so that it starts without a click.
  const bool fadeIn = std::holds_alternative<ToneSignal>(request);
  scheduleSignal(player, *signal, fadeIn);
  // Where in the recording the signal's first frame will be heard.
  double offset = deps_.recorder->offsetOfOutput(outEngine->startPlayer(player));
  rememberPlayed(*signal, fadeIn, offset);
  return CapturePlaying{.offsetSeconds = offset,
                        .seconds = signal->seconds(),
                        .loop = signal->loop,
                        .output = outputInUse_,
                        .bypassedCorrection = bypassedCorrection_};
}

void SignalPlayer::rememberPlayed(const SignalBuffer& signal, bool fadeIn, double clockOffset) {
  const auto& channels = signal.pcm.channels;
  if (played_.size() >= kMaximumLocatedSignals || channels.empty()) return;
  // A tone panned to one side is silent on the other, and the side that sounds is what a
  // microphone hears.
  auto sounding = std::ranges::find_if(channels, [](const std::vector<float>& channel) {
    return std::ranges::any_of(channel, [](float sample) { return sample != 0.0f; });
  });
  auto channel =
      sounding == channels.end() ? 0 : static_cast<std::size_t>(sounding - channels.begin());
  double seconds = signal.loop ? kLoopReferenceSeconds : kLocationReferenceSeconds;
  played_.push_back(
      {.clockOffset = clockOffset,
       .sampleRate = signal.pcm.sampleRate,
       .loop = signal.loop,
       .samples = firstPlayed(signal, fadeIn, channel,
                              static_cast<std::size_t>(seconds * signal.pcm.sampleRate))});
}

// The clocks place a signal where the output plays it against the input's timeline. Some sources
// report that timeline wrongly: a filter or remapped source on PipeWire leaves its own buffering
// out, tens of milliseconds. And where either clock has no estimate yet when a signal starts (a
// stream that just started or underflowed, a busy machine whose timing answers come too late to
// be trusted), the recorded length stands in for it, which leaves out the output's buffer and
// the input's undelivered fragment: 130 ms early through a remapped monitor. So each signal is
// also looked for in the recording itself, near where the clocks put it, and found there it is
// placed where it was heard. "offsetMethod" says which of the two placed it.
//
// A looped signal is looked for by its beginning. A tone looks the same one period (1 ms at
// 1 kHz) later, and only its fade-in tells the periods apart, so in noise or in a room, whose
// reflections blur the fade-in, the place can be off by a period or a few. That is a hundredth
// of the clocks' error it corrects, and a tone's place says where it starts, not its phase.
// Noise repeats only after a second, which the fade-in tells apart clearly.
std::vector<LocatedSignal> SignalPlayer::locatePlayed(const std::vector<float>& recorded,
                                                      double sampleRate) const {
  std::vector<LocatedSignal> signals;
  // The signals play one after another, so each is looked for only after the beginning of the
  // one found before it: a tone played again matches the first one's beginning as well as its
  // own. The clocks' spacing of the two, halved for their error, bounds how much of the earlier
  // one is passed over when the next replaced it early.
  std::size_t notBefore = 0;
  for (std::size_t index = 0; index < played_.size(); ++index) {
    const auto& signal = played_[index];
    std::optional<SignalLocation> found;
    // A signal at another rate than the input's would need resampling to be compared; the
    // capture aligns the two rates wherever the devices allow.
    if (signal.sampleRate == sampleRate && sampleRate > 0 && notBefore < recorded.size()) {
      auto expected = static_cast<std::size_t>(std::llround(signal.clockOffset * sampleRate));
      found = locateSignal(std::span(recorded).subspan(notBefore), signal.samples,
                           expected > notBefore ? expected - notBefore : 0,
                           static_cast<std::size_t>(kLocationSearchSeconds * sampleRate));
      if (found) {
        found->frame += notBefore;
        std::size_t passed = signal.samples.size();
        if (index + 1 < played_.size())
          passed = std::min(passed, static_cast<std::size_t>(std::max(
                                        0.0, (played_[index + 1].clockOffset - signal.clockOffset) *
                                                 sampleRate / 2)));
        notBefore = found->frame + std::max<std::size_t>(passed, 1);
      }
    }
    if (found)
      signals.push_back({.clockOffsetSeconds = signal.clockOffset,
                         .offsetSeconds = static_cast<double>(found->frame) / sampleRate,
                         .loop = signal.loop,
                         .correlation = found->correlation});
    else
      signals.push_back({.clockOffsetSeconds = signal.clockOffset,
                         .offsetSeconds = signal.clockOffset,
                         .loop = signal.loop});
  }
  return signals;
}

void SignalPlayer::scheduleSignal(const std::shared_ptr<platform::AudioPlayerNode>& player,
                                  const SignalBuffer& signal, bool fadeIn) {
  if (fadeIn)
    player->scheduleBuffer(
        std::make_shared<platform::AudioPcmBuffer>(fadeInCopy(signal.pcm, kToneFadeInSeconds)),
        /*loop=*/false, nullptr);
  std::function<void()> playedBack;
  if (!signal.loop) {
    playedBack = [weak = weak_from_this(), weakPlayer = std::weak_ptr(player),
                  &mainQueue = deps_.mainQueue] {
      // Completions come on an audio thread; the instance is the main thread's.
      mainQueue.async([weak, weakPlayer] {
        auto self = weak.lock();
        auto player = weakPlayer.lock();
        if (!self || !player || self->player_ != player) return;
        self->deps_.recorder->report(CaptureSignalEnded{});
      });
    };
  }
  player->scheduleBuffer(std::make_shared<platform::AudioPcmBuffer>(signal.pcm), signal.loop,
                         std::move(playedBack));
}

void SignalPlayer::fade(CaptureEvents::Target webView) {
  if (!player_ || !player_->isAttached())
    return deps_.events.send(CaptureFaded{}, std::move(webView));
  std::uint64_t timer = ++fadeTimer_;
  deps_.mainQueue.asyncAfter(deps_.fadeStep,
                             [weak = weak_from_this(), timer, webView = std::move(webView)] {
                               if (auto self = weak.lock()) self->fadeTick(timer, 1, webView);
                             });
}

void SignalPlayer::fadeTick(std::uint64_t timer, int step, CaptureEvents::Target webView) {
  if (timer != fadeTimer_ || !player_) return;
  player_->setVolume(std::max(0.0f, 1.0f - static_cast<float>(step) / kFadeSteps));
  if (step >= kFadeSteps) {
    player_->stop();
    deps_.events.send(CaptureFaded{}, std::move(webView));
    return;
  }
  deps_.mainQueue.asyncAfter(deps_.fadeStep,
                             [weak = weak_from_this(), timer, step, webView = std::move(webView)] {
                               if (auto self = weak.lock())
                                 self->fadeTick(timer, step + 1, webView);
                             });
}

void SignalPlayer::stopSignal() {
  if (!player_) return;
  player_->stop();
  if (outEngine_) outEngine_->detachPlayer(player_);
  player_.reset();
}

void SignalPlayer::closeOutput() {
  if (!outEngine_) return;
  outEngine_->removeMainMixerTap();
  outEngine_->stop();
  outEngine_.reset();
}

}  // namespace vesmiro::audio

// Test signals played into the room while a recording runs, on the output engine whose main
// mixer also feeds the output clock.

#include "audio/signal_player.h"

#include "audio/capture_messages.h"
#include "audio/file_signal.h"
#include "audio/signal_location.h"
#include "audio/test_signals.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace vesmiro::audio {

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

  scheduleSignal(player, *signal, std::holds_alternative<ToneSignal>(request));
  // Where in the recording the signal's first frame will be heard.
  double offset = deps_.recorder->offsetOfOutput(outEngine->startPlayer(player));
  if (!signal->loop) rememberPlayed(*signal, offset);
  return CapturePlaying{.offsetSeconds = offset,
                        .seconds = signal->seconds(),
                        .loop = signal->loop,
                        .output = outputInUse_,
                        .bypassedCorrection = bypassedCorrection_};
}

void SignalPlayer::rememberPlayed(const SignalBuffer& signal, double clockOffset) {
  if (played_.size() >= kMaximumLocatedSignals || signal.pcm.channels.empty()) return;
  const auto& first = signal.pcm.channels.front();
  auto frames = std::min(
      first.size(), static_cast<std::size_t>(kLocationReferenceSeconds * signal.pcm.sampleRate));
  played_.push_back({clockOffset, signal.pcm.sampleRate,
                     std::vector<float>(first.begin(), first.begin() + frames)});
}

// The clocks place a signal where the output plays it against the input's timeline. Some sources
// report that timeline wrongly: a filter or remapped source on PipeWire leaves its own buffering
// out, tens of milliseconds. So each signal is also looked for in the recording itself, near
// where the clocks put it, and found there it is placed where it was heard. "offsetMethod" says
// which of the two placed it.
std::vector<LocatedSignal> SignalPlayer::locatePlayed(const std::vector<float>& recorded,
                                                      double sampleRate) const {
  std::vector<LocatedSignal> signals;
  for (const auto& signal : played_) {
    std::optional<SignalLocation> found;
    // A signal at another rate than the input's would need resampling to be compared; the
    // capture aligns the two rates wherever the devices allow.
    if (signal.sampleRate == sampleRate && sampleRate > 0)
      found = locateSignal(recorded, signal.samples,
                           static_cast<std::size_t>(std::llround(signal.clockOffset * sampleRate)),
                           static_cast<std::size_t>(kLocationSearchSeconds * sampleRate));
    if (found)
      signals.push_back({.clockOffsetSeconds = signal.clockOffset,
                         .offsetSeconds = static_cast<double>(found->frame) / sampleRate,
                         .correlation = found->correlation});
    else
      signals.push_back(
          {.clockOffsetSeconds = signal.clockOffset, .offsetSeconds = signal.clockOffset});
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

// Test signals played into the room while a recording runs, on the output engine whose main
// mixer also feeds the output clock.

#include "audio/capture_messages.h"
#include "audio/native_capture.h"
#include "audio/signal_location.h"
#include "audio/test_signals.h"

#include <algorithm>
#include <cmath>

namespace vesmiro::audio {

namespace {

nlohmann::json captureState(const char* state) { return {{"event", "capture"}, {"state", state}}; }

nlohmann::json playbackError(std::string message) {
  nlohmann::json event = captureState("error");
  event["message"] = std::move(message);
  return event;
}

}  // namespace

void NativeCapture::chooseOutput(const std::string& output, bool throughCorrection) {
  chosenOutput_ = output;
  throughCorrection_ = throughCorrection;
}

// A measurement plays straight to the device that is measured: an installed room correction
// would otherwise filter the very sweep that measures the room, so it is passed by unless the
// measurement is there to check it. A chosen output that is gone leaves the default in place.
void NativeCapture::chooseOutputDevice(platform::AudioOutputEngine& engine) {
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

CaptureExpected<std::shared_ptr<platform::AudioOutputEngine>> NativeCapture::prepareOutput() {
  if (outEngine_) {
    if (!outEngine_->isRunning()) {
      if (auto started = outEngine_->start(); !started)
        return std::unexpected(CaptureFailure(started.error()));
    }
    return outEngine_;
  }
  auto engine = deps_.engines.makeOutputEngine();
  chooseOutputDevice(*engine);
  engine->setMainMixerVolume(1.0f);
  {
    std::lock_guard guard(lock_);
    outRate_ = engine->outputFormat().sampleRate;
  }
  engine->installMainMixerTap(kTapFrames,
                              [weak = weak_from_this()](const platform::AudioBufferView& buffer,
                                                        const platform::AudioTime& time) {
                                if (auto self = weak.lock()) self->handleOutputBuffer(buffer, time);
                              });
  outEngine_ = engine;
  observe(engine, /*input=*/false);
  if (auto started = engine->start(); !started)
    return std::unexpected(CaptureFailure(started.error()));
  return engine;
}

CaptureExpected<SignalBuffer> NativeCapture::buildSignal(const nlohmann::json& request,
                                                         double outputRate) {
  auto kind = request.find("kind");
  std::string name = kind != request.end() && kind->is_string() ? kind->get<std::string>() : "";
  if (name == "tone") return buildTone(request, outputRate);
  if (name == "pcm") return buildPcm(request, outputRate);
  if (name == "file") return buildFileSignal(request);
  return bad(messages::kUnknownKind);
}

void NativeCapture::play(const nlohmann::json& playback,
                         std::function<void(const nlohmann::json& event)> reply) {
  if (!engine_ || !engine_->isRunning())
    return reply(playbackError(std::string(messages::kNoRecordingForPlayback)));
  auto output = prepareOutput();
  if (!output)
    return reply(playbackError(failureText(output.error(), messages::kOutputFailed, deps_.log)));
  const auto& outEngine = *output;
  auto signal = buildSignal(playback, outEngine->outputFormat().sampleRate);
  if (!signal)
    return reply(playbackError(failureText(signal.error(), messages::kSignalFailed, deps_.log)));

  cancelFade();
  if (player_) {
    player_->stop();
    outEngine->detachPlayer(player_);
  }
  auto player = outEngine->attachPlayer();
  outEngine->setMainMixerVolume(1.0f);
  player_ = player;

  auto kind = playback.find("kind");
  scheduleSignal(player, *signal, kind != playback.end() && *kind == "tone");
  double offset = playbackOffset(outEngine->startPlayer(player));
  if (!signal->loop) rememberPlayed(*signal, offset);
  reply({{"event", "capture"},
         {"state", "playing"},
         {"offsetSeconds", offset},
         {"seconds", signal->seconds()},
         {"loop", signal->loop},
         {"output", outputInUse_},
         {"bypassedCorrection", bypassedCorrection_}});
}

// Where in the recording the signal's first frame will be. The output's latency lies between
// starting a player and hearing it (tens of milliseconds), so the recorded length alone would
// place the signal early; the host time at which the output plays the first frame, set
// against the host time of the next recorded frame, places it where the input will hear it.
// Without either time only the recorded length is known.
double NativeCapture::playbackOffset(const platform::AudioTime& heard) {
  std::lock_guard guard(lock_);
  double samples = channels_.empty() ? 0 : static_cast<double>(channels_[0].size());
  double recorded = samples / std::max(1.0, sampleRate_);
  if (!heard.valid || !nextHostSeconds_ || !(sampleRate_ > 0)) return recorded;
  double ahead = deps_.engines.hostTimeToSeconds(heard.hostTime) - *nextHostSeconds_;
  return std::max(0.0, recorded + ahead);
}

void NativeCapture::rememberPlayed(const SignalBuffer& signal, double clockOffset) {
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
nlohmann::json NativeCapture::locatePlayed(const std::vector<float>& recorded,
                                           double sampleRate) const {
  nlohmann::json signals = nlohmann::json::array();
  for (const auto& signal : played_) {
    std::optional<SignalLocation> found;
    // A signal at another rate than the input's would need resampling to be compared; the
    // capture aligns the two rates wherever the devices allow.
    if (signal.sampleRate == sampleRate && sampleRate > 0)
      found = locateSignal(recorded, signal.samples,
                           static_cast<std::size_t>(std::llround(signal.clockOffset * sampleRate)),
                           static_cast<std::size_t>(kLocationSearchSeconds * sampleRate));
    nlohmann::json entry = {{"clockOffsetSeconds", signal.clockOffset}};
    if (found) {
      entry["offsetSeconds"] = static_cast<double>(found->frame) / sampleRate;
      entry["offsetMethod"] = "correlation";
      entry["correlation"] = found->correlation;
    } else {
      entry["offsetSeconds"] = signal.clockOffset;
      entry["offsetMethod"] = "clock";
    }
    signals.push_back(std::move(entry));
  }
  return signals;
}

void NativeCapture::scheduleSignal(const std::shared_ptr<platform::AudioPlayerNode>& player,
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
        self->report(captureState("ended"));
      });
    };
  }
  player->scheduleBuffer(std::make_shared<platform::AudioPcmBuffer>(signal.pcm), signal.loop,
                         std::move(playedBack));
}

void NativeCapture::fade(bridge::WeakWebView webView) {
  if (!player_ || !player_->isAttached())
    return deps_.events.send(captureState("faded"), std::move(webView));
  std::uint64_t timer = ++fadeTimer_;
  deps_.mainQueue.asyncAfter(deps_.timings.fadeStep,
                             [weak = weak_from_this(), timer, webView = std::move(webView)] {
                               if (auto self = weak.lock()) self->fadeTick(timer, 1, webView);
                             });
}

void NativeCapture::fadeTick(std::uint64_t timer, int step, bridge::WeakWebView webView) {
  if (timer != fadeTimer_ || !player_) return;
  player_->setVolume(std::max(0.0f, 1.0f - static_cast<float>(step) / kFadeSteps));
  if (step >= kFadeSteps) {
    player_->stop();
    deps_.events.send(captureState("faded"), std::move(webView));
    return;
  }
  deps_.mainQueue.asyncAfter(deps_.timings.fadeStep,
                             [weak = weak_from_this(), timer, step, webView = std::move(webView)] {
                               if (auto self = weak.lock())
                                 self->fadeTick(timer, step + 1, webView);
                             });
}

}  // namespace vesmiro::audio

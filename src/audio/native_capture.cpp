/*
 * Runs a recording from the page's start to its stop. start() has the rates aligned in the
 * background, then returns to the main queue to build the input engine, whose tap feeds the
 * recorder on the engine's own thread. play() and fade() go to the signal player, while the
 * watcher follows the input engine and the output engines the player opens. Callbacks that lead
 * back to this object hold it weakly, so late ones do nothing once it is gone. stop() abandons a
 * start still in flight, shuts the parts down in order and sends the take.
 */
#include "audio/native_capture.h"

#include "audio/capture_messages.h"

#include <algorithm>

namespace vesmiro::audio {

namespace {

constexpr const char* kDefaultInputLabel = "Standardeingang";
constexpr std::uint32_t kMaximumRecordedChannels = 2;

}  // namespace

std::shared_ptr<NativeCapture> NativeCapture::create(CaptureDependencies dependencies) {
  // The private constructor rules out make_shared. The callbacks need a weak pointer, which exists
  // only once a shared_ptr owns the object, so the recorder is connected here and not in the
  // constructor.
  auto capture = std::shared_ptr<NativeCapture>(new NativeCapture(std::move(dependencies)));
  std::weak_ptr<NativeCapture> weak = capture;
  auto wakeup = capture->deps_.mainQueue.makeWakeup([weak] {
    if (auto self = weak.lock()) self->recorder_->sendQueued();
  });
  capture->recorder_->connect(std::move(wakeup), [weak] {
    if (auto self = weak.lock()) self->endInputAtLimit();
  });
  return capture;
}

NativeCapture::NativeCapture(CaptureDependencies dependencies) : deps_(std::move(dependencies)) {
  // The order of construction matters: the watcher and the player both take the recorder, and the
  // player's outputOpened callback takes the watcher.
  recorder_ = std::make_shared<CaptureRecorder>(
      RecorderDependencies{.events = deps_.events,
                           .mainQueue = deps_.mainQueue,
                           .hostTimeToSeconds =
                               [&engines = deps_.engines](std::uint64_t hostTime) {
                                 return engines.hostTimeToSeconds(hostTime);
                               },
                           .wallClock = deps_.wallClock});
  watcher_ = std::make_shared<ConfigurationWatcher>(
      WatcherDependencies{.devices = deps_.devices,
                          .mainQueue = deps_.mainQueue,
                          .log = deps_.log,
                          .noDataCheck = deps_.timings.noDataCheck,
                          .recorder = recorder_});
  player_ = std::make_shared<SignalPlayer>(PlayerDependencies{
      .engines = deps_.engines,
      .devices = deps_.devices,
      .soundFiles = deps_.soundFiles,
      .events = deps_.events,
      .mainQueue = deps_.mainQueue,
      .log = deps_.log,
      .webRoot = deps_.webRoot,
      .fadeStep = deps_.timings.fadeStep,
      .roomCorrection = deps_.roomCorrection,
      .recorder = recorder_,
      .outputOpened = [weak = std::weak_ptr(watcher_)](
                          const std::shared_ptr<platform::AudioOutputEngine>& engine) {
        if (auto watcher = weak.lock()) watcher->watchOutput(engine);
      }});
}

void NativeCapture::endInputAtLimit() {
  // The engine and the samples stay for the page's stop; only the input ends.
  deps_.mainQueue.async([weak = weak_from_this()] {
    auto self = weak.lock();
    // stop() may have released the engine between the audio thread's request and this task.
    if (!self || !self->engine_) return;
    self->engine_->removeTap();
    self->engine_->stop();
  });
}

void NativeCapture::chooseOutput(const std::string& output, bool throughCorrection) {
  player_->chooseOutput(output, throughCorrection);
}

void NativeCapture::start(const std::string& device, bool stream, bool warm,
                          bridge::WeakWebView webView) {
  // Comes before the permission check, so a start that is then denied has still ended the old
  // recording and dropped its samples.
  if (engine_) stop(/*discard=*/true, {});
  if (deps_.devices.devices().microphoneAccess() == platform::MicrophoneAccess::denied) {
    deps_.events.send(
        CaptureFailed{.message = std::string(messages::kPermission), .permissionDenied = true},
        webView);
    return;
  }
  // If a second start raises the token from 1 to 2, the first one's continuation still carries 1
  // and returns at the comparison below without building an engine.
  std::uint64_t token = ++startToken_;
  std::weak_ptr<NativeCapture> weak = weak_from_this();
  // The alignment may sleep for most of a second while a device takes its new rate.
  deps_.runInBackground([weak, token, device, stream, warm, webView] {
    auto self = weak.lock();
    if (!self) return;
    RateMatchReport rateMatch = self->deps_.devices.alignRates(device);
    self->deps_.mainQueue.async(
        [weak, token, device, stream, warm, webView, rateMatch = std::move(rateMatch)] {
          auto self = weak.lock();
          // The token is compared on the main thread, where start() and stop() change it, so it
          // needs no lock.
          if (!self || self->startToken_ != token) return;
          self->buildEngine(device, stream, warm, webView, rateMatch);
        });
  });
}

void NativeCapture::buildEngine(const std::string& device, bool stream, bool warm,
                                bridge::WeakWebView webView, const RateMatchReport& rateMatch) {
  auto fail = [this, &webView](std::string message) {
    deps_.events.send(CaptureFailed{.message = std::move(message)}, webView);
  };

  auto engine = deps_.engines.makeInputEngine();
  std::string label = kDefaultInputLabel;
  // Stays empty when no device was asked for; false means the device was not found or the engine
  // refused it, and the recording goes on with the engine's current device.
  std::optional<bool> deviceMatched;
  if (!device.empty()) {
    auto found = deps_.devices.findInputDevice(device);
    deviceMatched = found && engine->setCurrentDevice(*found).has_value();
    if (*deviceMatched) label = device;
  }
  platform::AudioDeviceId inputDevice = engine->currentDevice();
  // Unless the requested device was taken, the label is the name of the device in use, and the
  // default label remains when that has none.
  if (!deviceMatched.value_or(false) && inputDevice != platform::kNoAudioDevice) {
    std::string name = deps_.devices.deviceName(inputDevice);
    if (!name.empty()) label = name;
  }

  platform::AudioFormat format = engine->inputFormat();
  if (!(format.sampleRate > 0) || format.channels == 0)
    return fail(std::string(messages::kNoInput));
  player_->forgetPlayed();
  // An eight-channel input is recorded with two channels and a mono one with one; the watcher
  // below still gets the full channel count.
  std::size_t recorded = std::min(format.channels, kMaximumRecordedChannels);
  // Must precede the engine's start, since the tap can deliver buffers from then on and the
  // recorder needs the rate and channel count by that time.
  recorder_->begin(format.sampleRate, recorded, stream);

  engine->installTap(kTapFrames,
                     [weak = std::weak_ptr(recorder_)](const platform::AudioBufferView& buffer,
                                                       const platform::AudioTime& time) {
                       if (auto recorder = weak.lock()) recorder->handleInput(buffer, time);
                     });
  // engine_ is not set yet, so after a failed start holdsInputEngine() stays false and the engine
  // is released on return.
  if (auto started = engine->start(); !started) {
    engine->removeTap();
    return fail(failureText(support::forLog(started.error()), messages::kStartFailed, deps_.log));
  }

  engine_ = engine;
  // Gives the recorder its page before the first report() below.
  recorder_->startReporting(webView);
  watcher_->watchInput(engine, inputDevice, format.channels);
  if (warm) {
    // A failed output is only reported; the recording itself carries on, and the started event
    // still follows.
    if (auto output = player_->prepareOutput(); !output)
      recorder_->report(CaptureWarmFailed{
          .message = failureText(output.error(), messages::kOutputFailed, deps_.log)});
  }
  recorder_->report(startedEvent(format.sampleRate, label, recorded, deviceMatched, rateMatch));
}

CaptureStarted NativeCapture::startedEvent(double sampleRate, const std::string& label,
                                           std::size_t channels, std::optional<bool> deviceMatched,
                                           const RateMatchReport& rateMatch) const {
  CaptureStarted started{.sampleRate = sampleRate,
                         .device = label,
                         .channels = channels,
                         .deviceMatched = deviceMatched,
                         .outputRate = deps_.devices.defaultOutputRate()};
  // A failed alignment does not prevent the recording; the event then leaves the rate change and
  // output fields at their defaults.
  if (rateMatch) {
    started.rate = RateChange{.before = rateMatch->before, .now = rateMatch->rate};
    started.rateUnsupported = rateMatch->unsupported;
    started.output = rateMatch->output;
    started.outputType = rateMatch->outputType;
  }
  return started;
}

void NativeCapture::play(const PlaybackRequest& playback,
                         std::function<void(const CaptureEvent& event)> reply) {
  // After endInputAtLimit() the engine is still set but stopped, so testing the pointer alone
  // would let a signal play with nothing recording it.
  if (!engine_ || !engine_->isRunning())
    return reply(CaptureFailed{.message = std::string(messages::kNoRecordingForPlayback)});
  reply(player_->play(playback));
}

void NativeCapture::fade(bridge::WeakWebView webView) { player_->fade(std::move(webView)); }

void NativeCapture::stop(bool discard, bridge::WeakWebView webView) {
  // Raised even without an engine, so a start whose alignment is still running is abandoned; the
  // page then gets CaptureNothingRecorded.
  ++startToken_;
  player_->cancelFade();
  watcher_->stop();
  // What the audio thread queued reaches the page before "done".
  recorder_->stopReporting();
  if (!engine_) return deps_.events.send(CaptureNothingRecorded{}, std::move(webView));

  engine_->removeTap();
  player_->stopSignal();
  engine_->stop();
  engine_.reset();
  player_->closeOutput();

  // Taken only once the tap is removed and the engine stopped, so that input has ended before the
  // samples are collected.
  RecordedTake take = recorder_->finish();
  CaptureDone done{.sampleRate = take.sampleRate, .clockPpm = take.clockPpm};
  // A discarded take still sends its rate and clock figure, but with no samples and no located
  // signals.
  if (discard) take.channels.clear();
  if (!take.channels.empty())
    done.signals = player_->locatePlayed(take.channels.front(), take.sampleRate);
  // Has to follow locatePlayed(), which works from the signals remembered during this recording.
  player_->forgetPlayed();
  deps_.events.sendRecording(std::move(done), std::move(take.channels), std::move(webView));
}

}  // namespace vesmiro::audio

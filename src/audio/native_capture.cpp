#include "audio/native_capture.h"

#include "audio/capture_messages.h"
#include "audio/level_meter.h"
#include "audio/stream_chunk.h"
#include "bridge/event_delivery.h"
#include "support/base64.h"

#include <algorithm>

namespace vesmiro::audio {

namespace {

constexpr const char* kDefaultInputLabel = "Standardeingang";
constexpr std::uint32_t kMaximumRecordedChannels = 2;
// Room for an event's keys and numbers beside its Base64 text.
constexpr std::size_t kEventTextOverhead = 256;

nlohmann::json captureEvent(const char* state) { return {{"event", "capture"}, {"state", state}}; }

nlohmann::json errorEvent(std::string_view message) {
  nlohmann::json event = captureEvent("error");
  event["message"] = std::string(message);
  return event;
}

bool holdsNumber(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_number();
}

bool holdsText(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() && !found->get<std::string>().empty();
}

}  // namespace

std::shared_ptr<NativeCapture> NativeCapture::create(CaptureDependencies dependencies) {
  auto capture = std::shared_ptr<NativeCapture>(new NativeCapture(std::move(dependencies)));
  capture->wakeup_ =
      capture->deps_.mainQueue.makeWakeup([weak = std::weak_ptr<NativeCapture>(capture)] {
        if (auto self = weak.lock()) self->sendQueuedEvents();
      });
  return capture;
}

NativeCapture::NativeCapture(CaptureDependencies dependencies) : deps_(std::move(dependencies)) {}

void NativeCapture::report(const nlohmann::json& event) {
  {
    std::lock_guard guard(lock_);
    if (!reporting_) return;
    auto text = bridge::serializeEvent(event);
    if (!text) return;
    outbox_.next() = std::move(*text);
  }
  // Through the queue even on the main thread, so the audio thread's earlier events go first.
  if (deps_.mainQueue.isCurrent())
    sendQueuedEvents();
  else
    wakeup_->signal();
}

void NativeCapture::reportLocked(const nlohmann::json& event) {
  if (!reporting_) return;
  auto text = bridge::serializeEvent(event);
  if (!text) return;
  outbox_.next() = std::move(*text);
  wakeup_->signal();
}

void NativeCapture::sendQueuedEvents() {
  bridge::WeakWebView target;
  {
    std::lock_guard guard(lock_);
    if (outbox_.empty()) return;
    outbox_.takePending(sending_);
    target = reportTarget_;
  }
  for (const auto& text : sending_) deps_.events.sendSerialized(text, target);
  std::lock_guard guard(lock_);
  outbox_.giveBack(sending_);
}

void NativeCapture::start(const std::string& device, bool stream, bool warm,
                          bridge::WeakWebView webView) {
  if (engine_) stop(/*discard=*/true, {});
  if (deps_.devices.devices().microphoneAccess() == platform::MicrophoneAccess::denied) {
    nlohmann::json event = errorEvent(messages::kPermission);
    event["reason"] = "permission";
    deps_.events.send(event, webView);
    return;
  }
  std::uint64_t token = ++startToken_;
  std::weak_ptr<NativeCapture> weak = weak_from_this();
  // The alignment may sleep for most of a second while a device takes its new rate.
  deps_.runInBackground([weak, token, device, stream, warm, webView] {
    auto self = weak.lock();
    if (!self) return;
    nlohmann::json rateMatch = self->deps_.devices.alignRates(device);
    self->deps_.mainQueue.async(
        [weak, token, device, stream, warm, webView, rateMatch = std::move(rateMatch)]() mutable {
          auto self = weak.lock();
          if (!self || self->startToken_ != token) return;
          self->buildEngine(device, stream, warm, webView, std::move(rateMatch));
        });
  });
}

void NativeCapture::buildEngine(const std::string& device, bool stream, bool warm,
                                bridge::WeakWebView webView, nlohmann::json rateMatch) {
  rateMatch_ = std::move(rateMatch);
  auto answer = [this, &webView](const nlohmann::json& event) {
    deps_.events.send(event, webView);
  };

  auto engine = deps_.engines.makeInputEngine();
  std::string label = kDefaultInputLabel;
  std::optional<bool> deviceMatched;
  if (!device.empty()) {
    auto found = deps_.devices.findInputDevice(device);
    deviceMatched = found && engine->setCurrentDevice(*found).has_value();
    if (*deviceMatched) label = device;
  }
  inputDeviceID_ = engine->currentDevice();
  if (!deviceMatched.value_or(false) && inputDeviceID_ != platform::kNoAudioDevice) {
    std::string name = deps_.devices.deviceName(inputDeviceID_);
    if (!name.empty()) label = name;
  }

  platform::AudioFormat format = engine->inputFormat();
  if (!(format.sampleRate > 0) || format.channels == 0)
    return answer(errorEvent(messages::kNoInput));
  inputChannels_ = format.channels;
  played_.clear();
  std::size_t recorded = std::min(format.channels, kMaximumRecordedChannels);
  {
    std::lock_guard guard(lock_);
    sampleRate_ = format.sampleRate;
    channels_.assign(recorded, {});
    for (auto& channel : channels_)
      channel.reserve(static_cast<std::size_t>(format.sampleRate * kReservedSeconds));
    streaming_ = stream;
    lastLevelAt_ = 0;
    streamStart_ = 0;
    liveIndex_ = 0;
    inFrames_ = 0;
    clockFrameShift_ = 0;
    outFrames_ = 0;
    nextHostSeconds_.reset();
    limited_ = false;
    // A level's preview covers the time since the last one, a little more when the audio thread
    // was late; a chunk is fixed. Longer texts grow their string once and keep it.
    std::size_t eventCapacity =
        kEventTextOverhead +
        std::max(support::base64EncodedSize(kStreamChunkSamples * 2),
                 support::base64EncodedSize(
                     static_cast<std::size_t>(format.sampleRate * kLevelIntervalSeconds * 2) *
                     sizeof(float)));
    outbox_.prepare(kEventSlots, eventCapacity);
    sending_.reserve(kEventSlots);
    inClock_.clear();
    outClock_.clear();
    // Reserved once, so clock points never allocate on the audio threads.
    inClock_.reserve(kMaxClockPoints);
    outClock_.reserve(kMaxClockPoints);
  }

  std::weak_ptr<NativeCapture> weak = weak_from_this();
  engine->installTap(
      kTapFrames, [weak](const platform::AudioBufferView& buffer, const platform::AudioTime& time) {
        if (auto self = weak.lock()) self->handleInputBuffer(buffer, time);
      });
  if (auto started = engine->start(); !started) {
    engine->removeTap();
    return answer(errorEvent(failureText(started.error(), messages::kStartFailed, deps_.log)));
  }

  engine_ = engine;
  owner_ = webView;
  {
    std::lock_guard guard(lock_);
    reporting_ = true;
    reportTarget_ = webView;
  }
  observe(engine, /*input=*/true);
  if (warm) {
    if (auto output = prepareOutput(); !output) {
      nlohmann::json event = captureEvent("warmFail");
      event["message"] = failureText(output.error(), messages::kOutputFailed, deps_.log);
      report(event);
    }
  }
  report(startedEvent(format.sampleRate, label, recorded, deviceMatched));
}

nlohmann::json NativeCapture::startedEvent(double sampleRate, const std::string& label,
                                           std::size_t channels,
                                           std::optional<bool> deviceMatched) const {
  nlohmann::json event = captureEvent("started");
  event["sampleRate"] = sampleRate;
  event["device"] = label;
  event["channels"] = channels;
  if (deviceMatched) event["deviceMatched"] = *deviceMatched;
  if (holdsNumber(rateMatch_, "before") && holdsNumber(rateMatch_, "rate")) {
    event["rateBefore"] = rateMatch_["before"];
    event["rateNow"] = rateMatch_["rate"];
  }
  if (auto unsupported = rateMatch_.find("unsupported");
      unsupported != rateMatch_.end() && *unsupported == true)
    event["rateUnsupported"] = true;
  for (const char* key : {"output", "outputType"})
    if (holdsText(rateMatch_, key)) event[key] = rateMatch_[key];
  if (double outputRate = deps_.devices.defaultOutputRate(); outputRate > 0)
    event["outputRate"] = outputRate;
  return event;
}

void NativeCapture::stop(bool discard, bridge::WeakWebView webView) {
  ++startToken_;
  cancelFade();
  owner_.reset();
  removeObservers();
  {
    std::lock_guard guard(lock_);
    reporting_ = false;
    streaming_ = false;
  }
  // What the audio thread queued reaches the page before "done".
  sendQueuedEvents();
  {
    std::lock_guard guard(lock_);
    reportTarget_.reset();
  }
  nlohmann::json done = captureEvent("done");
  if (!engine_) {
    done["sampleRate"] = 0;
    done["data"] = "";
    return deps_.events.send(done, std::move(webView));
  }

  engine_->removeTap();
  if (player_) {
    player_->stop();
    if (outEngine_) outEngine_->detachPlayer(player_);
    player_.reset();
  }
  engine_->stop();
  engine_.reset();
  if (outEngine_) {
    outEngine_->removeMainMixerTap();
    outEngine_->stop();
    outEngine_.reset();
  }

  std::optional<double> ppm;
  double sampleRate = 0;
  auto toSeconds = [&engines = deps_.engines](std::uint64_t hostTime) {
    return engines.hostTimeToSeconds(hostTime);
  };
  {
    std::lock_guard guard(lock_);
    sampleRate = sampleRate_;
    ppm = clockOffsetPpm(estimateRate(inClock_, toSeconds), sampleRate_,
                         estimateRate(outClock_, toSeconds), outRate_);
    inClock_.clear();
    outClock_.clear();
  }
  std::vector<std::vector<float>> channels;
  {
    std::lock_guard guard(lock_);
    channels.swap(channels_);
  }
  done["sampleRate"] = sampleRate;
  done["data"] = "";
  if (ppm) done["clockPpm"] = *ppm;
  if (discard || channels.empty()) channels.clear();
  if (!channels.empty()) done["signals"] = locatePlayed(channels.front(), sampleRate);
  played_.clear();
  deps_.events.sendRecording(std::move(done), std::move(channels), std::move(webView));
}

}  // namespace vesmiro::audio

// What a recording does when the sound system changes under it: carry on with the same
// microphone, or tell the page plainly that the recording can no longer be trusted.

#include "audio/capture_messages.h"
#include "audio/native_capture.h"

#include <algorithm>

namespace vesmiro::audio {

void NativeCapture::observe(const std::shared_ptr<platform::AudioEngine>& engine, bool input) {
  // The callback is handed to the engine, so it holds both sides weakly: a strong engine pointer
  // in the engine's own observer could keep that engine alive for good.
  std::weak_ptr<NativeCapture> weak = weak_from_this();
  std::weak_ptr<platform::AudioEngine> weakEngine = engine;
  platform::AudioObserverId id = engine->addConfigurationObserver([weak, weakEngine, input] {
    auto self = weak.lock();
    auto engine = weakEngine.lock();
    if (!self || !engine) return;
    if (input)
      self->inputConfigurationChanged(std::static_pointer_cast<platform::AudioInputEngine>(engine));
    else
      self->outputConfigurationChanged(engine);
  });
  // The id is kept with its engine because `removeObservers` needs both to unregister.
  observers_.emplace_back(engine, id);
}

void NativeCapture::removeObservers() {
  for (auto& [weakEngine, id] : observers_)
    if (auto engine = weakEngine.lock()) engine->removeConfigurationObserver(id);
  observers_.clear();
}

void NativeCapture::interrupt(const std::string& message) {
  report({{"event", "capture"}, {"state", "interrupted"}, {"message", message}});
}

// Takes `lock_` itself, and a std::mutex is not recursive, so the caller must not hold it. The
// floor of 1 avoids a division by zero while no rate is set.
double NativeCapture::recordedSeconds() {
  std::lock_guard guard(lock_);
  double samples = channels_.empty() ? 0 : static_cast<double>(channels_[0].size());
  return samples / std::max(1.0, sampleRate_);
}

void NativeCapture::inputConfigurationChanged(
    const std::shared_ptr<platform::AudioInputEngine>& engine) {
  // The system may have moved the input to a new default; the measurement microphone, while it
  // is still there, is taken back.
  if (inputDeviceID_ != platform::kNoAudioDevice && engine->currentDevice() != inputDeviceID_) {
    auto alive = deps_.devices.devices().isAlive(inputDeviceID_);
    // The result is dropped because the device is read again below, where a failed move ends in an
    // interruption.
    if (alive && *alive) (void)engine->setCurrentDevice(inputDeviceID_);
  }
  // Read after the attempt to move back, since a change of device can change the format.
  platform::AudioFormat format = engine->inputFormat();
  double sampleRate = 0;
  {
    std::lock_guard guard(lock_);
    sampleRate = sampleRate_;
  }
  // New samples are appended to those already recorded, which share one rate and channel count. A
  // 48000 Hz recording whose input comes back at 44100 Hz is therefore reported as interrupted
  // instead of continued.
  if (format.sampleRate != sampleRate || format.channels != inputChannels_)
    return interrupt(messages::formatChanged(format.sampleRate, format.channels, sampleRate));
  if (inputDeviceID_ != platform::kNoAudioDevice && engine->currentDevice() != inputDeviceID_)
    return interrupt(std::string(messages::kOtherMicrophone));
  if (!engine->isRunning()) {
    if (auto started = engine->start(); !started)
      return interrupt(messages::restartFailed(
          failureText(started.error(), messages::kRestartFailed, deps_.log)));
  }
  {
    std::lock_guard guard(lock_);
    // The input handler counts up from here; the delayed check below takes a count still at 0 as
    // silence.
    buffersSinceRestart_ = 0;
  }
  report({{"event", "capture"}, {"state", "restarted"}, {"seconds", recordedSeconds()}});
  deps_.mainQueue.asyncAfter(deps_.timings.noDataCheck,
                             [weak = weak_from_this(), weakEngine = std::weak_ptr(engine)] {
                               auto self = weak.lock();
                               auto engine = weakEngine.lock();
                               // By now the recording may have ended or moved to another engine,
                               // and then the count says nothing about this restart.
                               if (!self || !engine || self->engine_ != engine) return;
                               bool silent = false;
                               {
                                 std::lock_guard guard(self->lock_);
                                 silent = self->buffersSinceRestart_ == 0;
                               }
                               if (silent) self->interrupt(messages::noDataAfterRestart());
                             });
}

void NativeCapture::outputConfigurationChanged(
    const std::shared_ptr<platform::AudioEngine>& engine) {
  // A late change of an engine that is no longer the current output must not interrupt the
  // recording.
  if (engine != outEngine_) return;
  interrupt(std::string(messages::kOutputChanged));
}

}  // namespace vesmiro::audio

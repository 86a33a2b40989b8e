/*
 * Reacts to configuration changes of a recording's input and output engines. Each watch call
 * stores its engine and registers an observer that leads back to the matching handler. An output
 * change always interrupts; an input change first tries to regain the pinned device, then checks
 * format and device, starts a stopped engine and reports a restart. After a restart a delayed
 * check interrupts if no data came. Everything the page learns goes through the recorder.
 */
#include "audio/configuration_watcher.h"

#include "audio/capture_messages.h"
#include "audio/failure_text.h"

namespace vesmiro::audio {

ConfigurationWatcher::ConfigurationWatcher(WatcherDependencies dependencies)
    : deps_(std::move(dependencies)) {}

void ConfigurationWatcher::watchInput(const std::shared_ptr<platform::AudioInputEngine>& engine,
                                      platform::AudioDeviceId device, std::uint32_t channels) {
  input_ = engine;
  inputDevice_ = device;
  inputChannels_ = channels;
  observe(engine, /*input=*/true);
}

void ConfigurationWatcher::watchOutput(const std::shared_ptr<platform::AudioEngine>& engine) {
  output_ = engine;
  observe(engine, /*input=*/false);
}

void ConfigurationWatcher::observe(const std::shared_ptr<platform::AudioEngine>& engine,
                                   bool input) {
  // Needs a watcher owned by a shared_ptr; otherwise this pointer is empty and the callback
  // returns without doing anything.
  std::weak_ptr<ConfigurationWatcher> weak = weak_from_this();
  std::weak_ptr<platform::AudioEngine> weakEngine = engine;
  platform::AudioObserverId id = engine->addConfigurationObserver([weak, weakEngine, input] {
    auto self = weak.lock();
    auto engine = weakEngine.lock();
    if (!self || !engine) return;
    if (input)
      self->inputChanged(std::static_pointer_cast<platform::AudioInputEngine>(engine));
    else
      self->outputChanged(engine);
  });
  observers_.emplace_back(engine, id);
}

void ConfigurationWatcher::stop() {
  for (auto& [weakEngine, id] : observers_)
    if (auto engine = weakEngine.lock()) engine->removeConfigurationObserver(id);
  observers_.clear();
  // A data check may still be waiting in the main queue. With `input_` empty it no longer finds
  // its engine here and stays quiet after the stop.
  input_.reset();
  output_.reset();
}

// Only reports: the observers stay registered, so a later change is handled again until `stop`.
void ConfigurationWatcher::interrupt(std::string message) {
  deps_.recorder->report(CaptureInterrupted{.message = std::move(message)});
}

void ConfigurationWatcher::inputChanged(const std::shared_ptr<platform::AudioInputEngine>& engine) {
  // The system may have moved the input to a new default; the measurement microphone, while it
  // is still there, is taken back.
  if (inputDevice_ != platform::kNoAudioDevice && engine->currentDevice() != inputDevice_) {
    auto alive = deps_.devices.devices().isAlive(inputDevice_);
    if (alive && *alive) (void)engine->setCurrentDevice(inputDevice_);
  }
  platform::AudioFormat format = engine->inputFormat();
  double sampleRate = deps_.recorder->sampleRate();
  // A change of either value ends the attempt before the engine is started, so a recording made
  // with one channel does not carry on with two.
  if (format.sampleRate != sampleRate || format.channels != inputChannels_)
    return interrupt(messages::formatChanged(format.sampleRate, format.channels, sampleRate));
  // Asked a second time because the move back is skipped for a device that is gone and may also be
  // refused.
  if (inputDevice_ != platform::kNoAudioDevice && engine->currentDevice() != inputDevice_)
    return interrupt(std::string(messages::kOtherMicrophone));
  if (!engine->isRunning()) {
    if (auto started = engine->start(); !started)
      return interrupt(messages::restartFailed(
          failureText(support::forLog(started.error()), messages::kRestartFailed, deps_.log)));
  }
  // The mark comes before the delayed check, which asks about buffers received since this point.
  deps_.recorder->markRestart();
  deps_.recorder->report(CaptureRestarted{.seconds = deps_.recorder->recordedSeconds()});
  deps_.mainQueue.asyncAfter(deps_.noDataCheck,
                             [weak = weak_from_this(), weakEngine = std::weak_ptr(engine)] {
                               auto self = weak.lock();
                               auto engine = weakEngine.lock();
                               if (!self || !engine || self->input_.lock() != engine) return;
                               if (!self->deps_.recorder->receivedSinceRestart())
                                 self->interrupt(messages::noDataAfterRestart());
                             });
}

void ConfigurationWatcher::outputChanged(const std::shared_ptr<platform::AudioEngine>& engine) {
  if (engine != output_.lock()) return;
  interrupt(std::string(messages::kOutputChanged));
}

}  // namespace vesmiro::audio

#pragma once

#include "audio/capture_recorder.h"
#include "audio/device_access.h"
#include "platform/audio_engine.h"
#include "platform/main_queue.h"
#include "platform/system_log.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesmiro::audio {

struct WatcherDependencies {
  DeviceAccess& devices;
  platform::MainQueue& mainQueue;
  platform::SystemLog& log;
  // How long a restarted input may stay silent before the recording counts as interrupted.
  std::chrono::milliseconds noDataCheck;
  // The recording whose page hears of the changes.
  std::shared_ptr<CaptureRecorder> recorder;
};

// What a recording does when the sound system changes under it: carry on with the same
// microphone, or tell the page plainly that the recording can no longer be trusted.
//
// Invariants: main thread only, so it has no lock of its own; the engines call their
// configuration observers on the main thread. It observes at most the recording's input engine
// and its output engine, and only between `watchInput` and `stop`; a change that arrives after
// `stop`, or for an engine it no longer watches, is ignored.
class ConfigurationWatcher : public std::enable_shared_from_this<ConfigurationWatcher> {
 public:
  explicit ConfigurationWatcher(WatcherDependencies dependencies);

  // The recording's input: the device it was pinned to (or none) and its channel count.
  void watchInput(const std::shared_ptr<platform::AudioInputEngine>& engine,
                  platform::AudioDeviceId device, std::uint32_t channels);
  void watchOutput(const std::shared_ptr<platform::AudioEngine>& engine);
  // Removes every observer; the recording ends.
  void stop();

 private:
  void observe(const std::shared_ptr<platform::AudioEngine>& engine, bool input);
  void inputChanged(const std::shared_ptr<platform::AudioInputEngine>& engine);
  void outputChanged(const std::shared_ptr<platform::AudioEngine>& engine);
  void interrupt(std::string message);

  WatcherDependencies deps_;
  std::vector<std::pair<std::weak_ptr<platform::AudioEngine>, platform::AudioObserverId>>
      observers_;
  std::weak_ptr<platform::AudioInputEngine> input_;
  std::weak_ptr<platform::AudioEngine> output_;
  platform::AudioDeviceId inputDevice_ = platform::kNoAudioDevice;
  std::uint32_t inputChannels_ = 0;
};

}  // namespace vesmiro::audio

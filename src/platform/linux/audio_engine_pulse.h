#pragma once

#include "platform/audio_engine.h"
#include "platform/linux/pulse_audio_connection.h"
#include "platform/linux/pulse_audio_device_ids.h"
#include "platform/linux/audio_devices_pulse.h"
#include "platform/main_queue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesmiro::platform::linux_backend {

// The process's audio on the sound server: one connection shared by the device queries and
// every engine, so device numbers mean the same everywhere. Host times are nanoseconds of the
// monotonic clock libpulse's own timing uses.
class PulseAudioSystem final : public AudioEngineFactory {
 public:
  // `server` as for libpulse (none: the user's own server); `openSettings` as for
  // `PulseAudioDevices`.
  PulseAudioSystem(MainQueue& mainQueue, std::optional<std::string> server = std::nullopt,
                   std::function<bool()> openSettings = {});

  [[nodiscard]] AudioDevices& devices() { return *devices_; }
  // The connection to the server, shared with what else asks it questions.
  [[nodiscard]] const std::shared_ptr<PulseConnection>& connection() const { return connection_; }

  [[nodiscard]] std::shared_ptr<AudioInputEngine> makeInputEngine() override;
  [[nodiscard]] std::shared_ptr<AudioOutputEngine> makeOutputEngine() override;
  [[nodiscard]] double hostTimeToSeconds(std::uint64_t hostTime) const override {
    return static_cast<double>(hostTime) / 1e9;
  }

 private:
  MainQueue& mainQueue_;
  std::shared_ptr<PulseConnection> connection_;
  std::shared_ptr<PulseDeviceIds> ids_;
  std::unique_ptr<PulseAudioDevices> devices_;
};

}  // namespace vesmiro::platform::linux_backend

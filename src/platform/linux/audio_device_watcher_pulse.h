#pragma once

#include "platform/audio_device_watcher.h"
#include "platform/main_queue.h"
#include "platform/system_log.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesmiro::platform::linux_backend {

// Watches the sound server's sinks and sources through one libpulse subscription on a
// threaded main loop of its own. Only devices that come or go count as a change; volume,
// port and state changes of existing devices do not, because the page only refreshes its
// device lists.
//
// Every libpulse callback only hands a message to the main queue; the connection is built
// before its loop thread starts and taken down after that thread stopped, so the main thread
// never needs the loop's lock and no callback ever takes it.
class PulseAudioDeviceWatcher final : public AudioDeviceWatcher {
 public:
  // `server` is a libpulse server string ("unix:/run/user/1000/pulse/native"); none means the
  // user's own server as libpulse finds it (PULSE_SERVER, client.conf, the runtime folder).
  PulseAudioDeviceWatcher(MainQueue& mainQueue, SystemLog& log,
                          std::optional<std::string> server = std::nullopt);
  ~PulseAudioDeviceWatcher() override;

  PulseAudioDeviceWatcher(const PulseAudioDeviceWatcher&) = delete;
  PulseAudioDeviceWatcher& operator=(const PulseAudioDeviceWatcher&) = delete;

  // Main thread. A second call while a watch is in place or on its way replaces it. Never
  // starts a sound server: without one, `installed(false)` follows.
  void install(std::function<void()> changed, std::function<void(bool)> installed) override;

 private:
  class Connection;
  struct Relay;
  enum class Phase : std::uint8_t { idle, connecting, watching };

  // The main-thread ends of what a connection's loop thread reports.
  void onSubscribed(std::uint64_t attempt);
  void onDeviceListChanged(std::uint64_t attempt);
  void onFailed(std::uint64_t attempt, const std::string& description);

  MainQueue& mainQueue_;
  SystemLog& log_;
  std::optional<std::string> server_;
  // Messages already queued on the main thread may outlive the watcher; they hold this weakly.
  std::shared_ptr<PulseAudioDeviceWatcher*> self_;
  std::uint64_t attempt_ = 0;
  Phase phase_ = Phase::idle;
  std::function<void()> changed_;
  std::function<void(bool)> installed_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace vesmiro::platform::linux_backend

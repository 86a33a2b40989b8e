#pragma once

#include "platform/audio_engine.h"
#include "platform/linux/pulse_audio_queries.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesmiro::platform::linux_backend {

// Small numbers for the server's devices, stable for the process. The server's own indexes do
// not serve: they change when a device comes back, and PipeWire gives a sink and its monitor
// the same one. A device is therefore known by direction and name, and keeps its number even
// while it is gone, so a device that returns is the same device again.
class PulseDeviceIds {
 public:
  // 1 is the system object of the measurement code's device model; devices start above it.
  static constexpr AudioDeviceId kFirstId = 2;

  [[nodiscard]] AudioDeviceId idFor(PulseDirection direction, const std::string& name) {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(direction, name);
    if (auto found = ids_.find(key); found != ids_.end()) return found->second;
    auto id = static_cast<AudioDeviceId>(kFirstId + keys_.size());
    ids_.emplace(key, id);
    keys_.push_back(std::move(key));
    return id;
  }

  [[nodiscard]] std::optional<std::pair<PulseDirection, std::string>> deviceFor(AudioDeviceId id) {
    std::lock_guard lock(mutex_);
    if (id < kFirstId || id - kFirstId >= keys_.size()) return std::nullopt;
    return keys_[id - kFirstId];
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<PulseDirection, std::string>, AudioDeviceId> ids_;
  std::vector<std::pair<PulseDirection, std::string>> keys_;
};

}  // namespace vesmiro::platform::linux_backend

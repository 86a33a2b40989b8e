#pragma once

#include "platform/linux/audio_engine_pulse.h"
#include "platform/testing/manual_main_queue.h"
#include "support/pulse_daemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::platform::linux_backend {

// What a tap saw: channel 0 of every buffer with the buffer's host time, and the shape of
// the buffers, for checks after the audio thread handed them over.
class TapRecorder {
 public:
  struct Buffer {
    std::uint64_t hostTime = 0;
    bool timed = false;
    std::size_t firstSample = 0;  // index of the buffer's first frame in `samples`
  };

  AudioTapHandler handler() {
    return [this](const AudioBufferView& view, const AudioTime& time) {
      std::lock_guard lock(mutex_);
      buffers_.push_back({time.hostTime, time.valid, samples_.size()});
      auto channel = view.channel(0);
      samples_.insert(samples_.end(), channel.begin(), channel.end());
      frameLengths_.push_back(view.frameLength);
      channelCounts_.push_back(static_cast<std::uint32_t>(view.channels.size()));
    };
  }

  [[nodiscard]] std::size_t bufferCount() const {
    std::lock_guard lock(mutex_);
    return buffers_.size();
  }
  [[nodiscard]] std::size_t frameCount() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }
  [[nodiscard]] std::vector<Buffer> buffers() const {
    std::lock_guard lock(mutex_);
    return buffers_;
  }
  [[nodiscard]] std::vector<float> samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  [[nodiscard]] std::vector<std::uint32_t> frameLengths() const {
    std::lock_guard lock(mutex_);
    return frameLengths_;
  }
  [[nodiscard]] std::vector<std::uint32_t> channelCounts() const {
    std::lock_guard lock(mutex_);
    return channelCounts_;
  }

  // The host time in seconds of the first sample whose magnitude exceeds `threshold`.
  [[nodiscard]] std::optional<double> onsetSeconds(float threshold, double rate) const {
    std::lock_guard lock(mutex_);
    for (const auto& buffer : buffers_) {
      std::size_t end = buffer.firstSample + 2048;
      for (std::size_t i = buffer.firstSample; i < end && i < samples_.size(); ++i)
        if (std::abs(samples_[i]) > threshold && buffer.timed)
          return static_cast<double>(buffer.hostTime) / 1e9 +
                 static_cast<double>(i - buffer.firstSample) / rate;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Buffer> buffers_;
  std::vector<float> samples_;
  std::vector<std::uint32_t> frameLengths_;
  std::vector<std::uint32_t> channelCounts_;
};

// A private daemon with the backend on it; the test thread plays the main thread.
class AudioPlatformTest : public ::testing::Test {
 protected:
  // A null sink at a given format, made the default output and its monitor the default input
  // when asked. Answers the module index.
  unsigned loadSink(const std::string& name, unsigned rate, unsigned channels,
                    bool makeDefault = true) {
    auto module = daemon.loadModule("module-null-sink",
                                    "sink_name=" + name + " rate=" + std::to_string(rate) +
                                        " channels=" + std::to_string(channels) +
                                        " sink_properties=device.description=" + name);
    if (makeDefault) {
      daemon.pactl({"set-default-sink", name});
      daemon.pactl({"set-default-source", name + ".monitor"});
    }
    return module;
  }

  // Runs the main queue until `done` holds, up to `timeout`.
  bool waitFor(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return mainQueue.runUntil(done, timeout);
  }

  vesmiro::testing::PulseDaemon daemon;
  platform::testing::ManualMainQueue mainQueue;
  PulseAudioSystem system{mainQueue, daemon.server()};
};

}  // namespace vesmiro::platform::linux_backend

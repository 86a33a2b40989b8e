#pragma once

#include "platform/audio_engine.h"
#include "platform/main_queue.h"
#include "platform/testing/simulated_audio_devices.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vesmiro::platform::testing {

class SimulatedInputEngine;
class SimulatedOutputEngine;

// A player of the simulated output: keeps what was scheduled so tests can look at the signal,
// and plays it out as the output clock advances.
class SimulatedPlayer final : public AudioPlayerNode {
 public:
  struct Scheduled {
    std::shared_ptr<const AudioPcmBuffer> buffer;
    bool loop = false;
    bool wantsCompletion = false;
  };

  void scheduleBuffer(std::shared_ptr<const AudioPcmBuffer> buffer, bool loop,
                      std::function<void()> playedBack) override;
  void play() override { playing_ = true; }
  void stop() override;
  [[nodiscard]] bool isPlaying() const override { return playing_; }
  void setVolume(float volume) override { volume_ = volume; }
  [[nodiscard]] float volume() const override { return volume_; }
  [[nodiscard]] bool isAttached() const override { return attached_; }

  // Everything ever scheduled, in order.
  std::vector<Scheduled> history;

 private:
  friend class SimulatedOutputEngine;
  struct Queued {
    std::shared_ptr<const AudioPcmBuffer> buffer;
    bool loop = false;
    std::function<void()> playedBack;
    std::size_t position = 0;
  };
  // Adds this player's next `frames` frames to `mix`; runs completions of finished buffers.
  void render(std::vector<std::vector<float>>& mix, std::size_t frames);

  std::vector<Queued> queue_;
  bool playing_ = false;
  bool attached_ = true;
  float volume_ = 1.0f;
};

// The simulated sound system's engines on a virtual clock that runs only when the test says so
// (`advance`), as fast as the machine allows. The input and output clocks may drift against
// the host clock by a set number of parts per million; the input can stall, fail to start or
// fall silent after a restart; devices changes from `SimulatedAudioDevices` reach the engines
// as configuration changes. Taps run on the thread that calls `advance`.
class SimulatedAudioEngines final : public AudioEngineFactory {
 public:
  SimulatedAudioEngines(SimulatedAudioDevices& devices, MainQueue& mainQueue);

  std::shared_ptr<AudioInputEngine> makeInputEngine() override;
  std::shared_ptr<AudioOutputEngine> makeOutputEngine() override;
  // Host times are virtual nanoseconds.
  [[nodiscard]] double hostTimeToSeconds(std::uint64_t hostTime) const override {
    return static_cast<double>(hostTime) / 1e9;
  }

  // Virtual seconds since the simulation began.
  [[nodiscard]] double now() const { return now_; }
  // Runs the clock forward, delivering every buffer that falls due, in time order.
  void advance(double seconds);

  // Parts per million by which each side's device clock runs fast against the host clock.
  double inputDriftPpm = 0;
  double outputDriftPpm = 0;
  // The input signal: sample of `channel` at the device's frame `frame`. Silence by default.
  std::function<float(std::uint32_t channel, std::int64_t frame)> inputSignal;
  // Buffers go out without a host time while this is false.
  bool hostTimesValid = true;
  // The next start of an engine fails with this description.
  std::optional<std::string> failNextInputStart;
  std::optional<std::string> failNextOutputStart;
  // A running input delivers nothing while this is false (a device that hangs after a restart).
  bool inputDelivers = true;

  // The input delivers no frames for `seconds` of host time: the next buffer starts that much
  // later than the previous one ended.
  void stallInput(double seconds);
  // A configuration change with no cause the devices could show (the system reset the engine).
  void changeInputConfiguration();
  void changeOutputConfiguration();

  // The engines made so far that still exist.
  [[nodiscard]] std::shared_ptr<SimulatedInputEngine> lastInputEngine() const;
  [[nodiscard]] std::shared_ptr<SimulatedOutputEngine> lastOutputEngine() const;

  [[nodiscard]] SimulatedAudioDevices& devices() { return devices_; }
  [[nodiscard]] MainQueue& mainQueue() { return mainQueue_; }

 private:
  friend class SimulatedInputEngine;
  friend class SimulatedOutputEngine;
  void deviceChanged(AudioDeviceId device);

  SimulatedAudioDevices& devices_;
  MainQueue& mainQueue_;
  double now_ = 0;
  std::vector<std::weak_ptr<SimulatedInputEngine>> inputs_;
  std::vector<std::weak_ptr<SimulatedOutputEngine>> outputs_;
};

// Shared by both engines: running state, observers and the stream timeline of one device clock.
class SimulatedEngineCore {
 public:
  explicit SimulatedEngineCore(SimulatedAudioEngines& system) : system_(system) {}

 protected:
  // Stops the stream and tells every observer on the main queue, as the system does.
  void configurationChanged();
  [[nodiscard]] AudioObserverId addObserver(std::function<void()> changed);
  void removeObserver(AudioObserverId observer) { observers_.erase(observer); }
  [[nodiscard]] double bufferSeconds(double rate, double driftPpm) const;

  SimulatedAudioEngines& system_;
  bool running_ = false;
  AudioTapHandler tap_;
  std::uint32_t tapFrames_ = 0;
  // Host time (virtual seconds) of the next buffer's first frame.
  double nextFrameAt_ = 0;
  std::int64_t deviceFrames_ = 0;
  std::map<AudioObserverId, std::function<void()>> observers_;
  AudioObserverId nextObserver_ = 1;
};

// What both engines answer alike, on top of the interface each implements.
template <class Interface>
class SimulatedEngine : public Interface, public SimulatedEngineCore {
 public:
  using SimulatedEngineCore::SimulatedEngineCore;
  void stop() override { running_ = false; }
  [[nodiscard]] bool isRunning() const override { return running_; }
  AudioObserverId addConfigurationObserver(std::function<void()> changed) override {
    return addObserver(std::move(changed));
  }
  void removeConfigurationObserver(AudioObserverId observer) override { removeObserver(observer); }
};

class SimulatedInputEngine final : public SimulatedEngine<AudioInputEngine> {
 public:
  SimulatedInputEngine(SimulatedAudioEngines& system, AudioDeviceId device)
      : SimulatedEngine(system), device_(device) {}

  support::Expected<void> start() override;
  AudioFormat inputFormat() override;
  AudioDeviceId currentDevice() override { return device_; }
  support::Expected<void> setCurrentDevice(AudioDeviceId device) override;
  void installTap(std::uint32_t bufferFrames, AudioTapHandler handler) override;
  void removeTap() override { tap_ = nullptr; }

  [[nodiscard]] bool hasTap() const { return static_cast<bool>(tap_); }

 private:
  friend class SimulatedAudioEngines;
  [[nodiscard]] std::optional<double> nextDelivery() const;
  void deliver();
  void deviceChanged(AudioDeviceId device);

  AudioDeviceId device_;
  bool pinned_ = false;
  double stall_ = 0;
};

class SimulatedOutputEngine final : public SimulatedEngine<AudioOutputEngine> {
 public:
  SimulatedOutputEngine(SimulatedAudioEngines& system, AudioDeviceId device)
      : SimulatedEngine(system), device_(device) {}

  support::Expected<void> start() override;
  AudioFormat outputFormat() override;
  support::Expected<void> setCurrentDevice(AudioDeviceId device) override;
  [[nodiscard]] AudioDeviceId currentDevice() const { return device_; }
  void setMainMixerVolume(float volume) override { mainVolume = volume; }
  void installMainMixerTap(std::uint32_t bufferFrames, AudioTapHandler handler) override;
  void removeMainMixerTap() override { tap_ = nullptr; }
  std::shared_ptr<AudioPlayerNode> attachPlayer() override;
  void detachPlayer(const std::shared_ptr<AudioPlayerNode>& player) override;
  // A started player joins the buffer that is being mixed, whose first frame is heard at its
  // host time.
  AudioTime startPlayer(const std::shared_ptr<AudioPlayerNode>& player) override;

  float mainVolume = 0.5f;
  // Every player ever attached, in order.
  std::vector<std::shared_ptr<SimulatedPlayer>> players;

 private:
  friend class SimulatedAudioEngines;
  [[nodiscard]] std::optional<double> nextDelivery() const;
  void deliver();
  void deviceChanged(AudioDeviceId device);

  AudioDeviceId device_;
};

}  // namespace vesmiro::platform::testing

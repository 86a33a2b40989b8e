#pragma once

#include "platform/audio_devices.h"
#include "platform/main_queue.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::platform::testing {

// One device of the simulated sound system, as a test describes it.
struct SimulatedDevice {
  std::string name;
  std::uint32_t inputChannels = 0;  // 0: an output only
  std::uint32_t outputChannels = 0;
  double rate = 48000;
  // The rates it can be set to; empty means only its current rate, as on PulseAudio.
  std::vector<AudioRateRange> rates;
  std::optional<AudioTransport> transport = AudioTransport::usb;
  // Input volume elements (0 main, 1 … n channels) and their 0…1 values.
  std::map<std::uint32_t, float> inputVolumes;
  bool volumeSettable = true;
  bool decibels = false;
  bool alive = true;
};

// The device table of the simulated sound system: what the hardware shows, changed by the test
// on demand (plugging, unplugging, new defaults, new rates).
class SimulatedAudioDevices final : public AudioDevices {
 public:
  explicit SimulatedAudioDevices(MainQueue& mainQueue) : mainQueue_(mainQueue) {}

  AudioDeviceId add(SimulatedDevice device);
  // Unplugs the device: it leaves the list and is no longer alive.
  void remove(AudioDeviceId device);
  void setDefaultInput(AudioDeviceId device);
  void setDefaultOutput(AudioDeviceId device);
  // The rate changes behind the program's back, as when another program sets it.
  void changeRate(AudioDeviceId device, double rate);
  [[nodiscard]] SimulatedDevice& device(AudioDeviceId device) { return table_.at(device); }

  MicrophoneAccess access = MicrophoneAccess::granted;
  bool hasSoundSettings = true;
  int soundSettingsOpened = 0;
  // Every successful rate change the program made, in order.
  std::vector<std::pair<AudioDeviceId, double>> rateWrites;

  // The engines' hook: runs after every change of the table with the device concerned, or one
  // of these two for a change of a default.
  static constexpr AudioDeviceId kDefaultInputChanged = kNoAudioDevice;
  static constexpr AudioDeviceId kDefaultOutputChanged = 0xFFFF'FFFF;
  std::function<void(AudioDeviceId)> onChange;

  std::optional<std::vector<AudioDeviceId>> devices() override;
  AudioDeviceId defaultInput() override { return defaultInput_; }
  AudioDeviceId defaultOutput() override { return defaultOutput_; }
  std::string name(AudioDeviceId device) override;
  std::optional<std::uint32_t> inputStreamCount(AudioDeviceId device) override;
  std::optional<AudioTransport> transport(AudioDeviceId device) override;
  std::optional<std::uint32_t> channelCount(AudioDeviceId device) override;
  std::optional<double> nominalRate(AudioDeviceId device) override;
  std::optional<std::vector<AudioRateRange>> availableRates(AudioDeviceId device) override;
  support::Expected<void> setNominalRate(AudioDeviceId device, double rate) override;
  bool hasInputVolume(AudioDeviceId device, std::uint32_t element) override;
  std::optional<float> inputVolume(AudioDeviceId device, std::uint32_t element) override;
  bool isInputVolumeSettable(AudioDeviceId device, std::uint32_t element) override;
  std::optional<float> inputVolumeDecibels(AudioDeviceId device, std::uint32_t element) override;
  support::Expected<void> setInputVolume(AudioDeviceId device, std::uint32_t element,
                                         float volume) override;
  std::optional<bool> isAlive(AudioDeviceId device) override;
  AudioObserverId addDeviceListListener(std::function<void()> changed) override;
  void removeDeviceListListener(AudioObserverId listener) override;
  MicrophoneAccess microphoneAccess() override { return access; }
  bool openSoundSettings() override;

 private:
  [[nodiscard]] SimulatedDevice* present(AudioDeviceId device);
  void changed(AudioDeviceId device, bool listChanged);

  MainQueue& mainQueue_;
  std::map<AudioDeviceId, SimulatedDevice> table_;
  std::vector<AudioDeviceId> order_;
  AudioDeviceId nextId_ = 1;
  AudioDeviceId defaultInput_ = kNoAudioDevice;
  AudioDeviceId defaultOutput_ = kNoAudioDevice;
  std::map<AudioObserverId, std::function<void()>> listeners_;
  AudioObserverId nextListener_ = 1;
};

}  // namespace vesmiro::platform::testing

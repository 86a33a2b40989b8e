#pragma once

#include "platform/audio_devices.h"
#include "platform/linux/pulse_audio_connection.h"
#include "platform/linux/pulse_audio_device_ids.h"
#include "platform/main_queue.h"

#include <functional>
#include <map>
#include <memory>

namespace vesmiro::platform::linux_backend {

// The sound server's sinks (outputs) and sources (inputs, monitors included) as devices.
//
// What the server cannot do is answered honestly: it has no list of rates a device supports
// and no call that sets a device's rate, so the current rate is the only available one and a
// different rate cannot be set. Volumes are the server's slider positions (the amplitude is
// their cube); element 0 is the loudest channel, and writing it scales all channels so the
// balance stays.
class PulseAudioDevices final : public AudioDevices {
 public:
  // `openSettings` launches the desktop's sound settings and answers whether it did; the
  // desktop part of the program provides it (it needs GIO).
  PulseAudioDevices(std::shared_ptr<PulseConnection> connection,
                    std::shared_ptr<PulseDeviceIds> ids, MainQueue& mainQueue,
                    std::function<bool()> openSettings = {});
  ~PulseAudioDevices() override;
  PulseAudioDevices(const PulseAudioDevices&) = delete;
  PulseAudioDevices& operator=(const PulseAudioDevices&) = delete;

  [[nodiscard]] std::optional<std::vector<AudioDeviceId>> devices() override;
  [[nodiscard]] AudioDeviceId defaultInput() override;
  [[nodiscard]] AudioDeviceId defaultOutput() override;
  [[nodiscard]] std::string name(AudioDeviceId device) override;
  [[nodiscard]] std::optional<std::uint32_t> channelCount(AudioDeviceId device) override;
  [[nodiscard]] std::optional<std::uint32_t> inputStreamCount(AudioDeviceId device) override;
  [[nodiscard]] std::optional<AudioTransport> transport(AudioDeviceId device) override;
  [[nodiscard]] std::optional<double> nominalRate(AudioDeviceId device) override;
  [[nodiscard]] std::optional<std::vector<AudioRateRange>> availableRates(
      AudioDeviceId device) override;
  [[nodiscard]] support::Expected<void> setNominalRate(AudioDeviceId device, double rate) override;
  [[nodiscard]] bool hasInputVolume(AudioDeviceId device, std::uint32_t element) override;
  [[nodiscard]] std::optional<float> inputVolume(AudioDeviceId device,
                                                 std::uint32_t element) override;
  [[nodiscard]] bool isInputVolumeSettable(AudioDeviceId device, std::uint32_t element) override;
  [[nodiscard]] std::optional<float> inputVolumeDecibels(AudioDeviceId device,
                                                         std::uint32_t element) override;
  [[nodiscard]] support::Expected<void> setInputVolume(AudioDeviceId device, std::uint32_t element,
                                                       float volume) override;
  [[nodiscard]] std::optional<bool> isAlive(AudioDeviceId device) override;
  [[nodiscard]] AudioObserverId addDeviceListListener(std::function<void()> changed) override;
  void removeDeviceListListener(AudioObserverId listener) override;
  [[nodiscard]] MicrophoneAccess microphoneAccess() override;
  [[nodiscard]] bool openSoundSettings() override;

 private:
  [[nodiscard]] std::optional<PulseDeviceInfo> info(AudioDeviceId device);
  [[nodiscard]] std::optional<PulseDeviceInfo> inputInfo(AudioDeviceId device);

  std::shared_ptr<PulseConnection> connection_;
  std::shared_ptr<PulseDeviceIds> ids_;
  MainQueue& mainQueue_;
  std::function<bool()> openSettings_;
  // Listeners live on the main thread; the loop thread reaches them only through the queue.
  std::shared_ptr<std::map<AudioObserverId, std::function<void()>>> listeners_;
  AudioObserverId nextListener_ = 1;
  std::uint64_t eventHandler_ = 0;
};

}  // namespace vesmiro::platform::linux_backend

#pragma once

#include "platform/audio_engine.h"
#include "support/failure.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::platform {

// How a device is connected. The page shows it and the measurement code passes it on.
enum class AudioTransport : std::uint8_t {
  builtIn,
  usb,
  hdmi,
  displayPort,
  thunderbolt,
  bluetooth,
  airplay,
  aggregate,
  virtualDevice,
  other,
};

// The names the page knows; a transport that cannot be read has the empty name.
[[nodiscard]] constexpr std::string_view transportName(std::optional<AudioTransport> transport) {
  if (!transport) return "";
  switch (*transport) {
    case AudioTransport::builtIn:
      return "builtIn";
    case AudioTransport::usb:
      return "usb";
    case AudioTransport::hdmi:
      return "hdmi";
    case AudioTransport::displayPort:
      return "displayport";
    case AudioTransport::thunderbolt:
      return "thunderbolt";
    case AudioTransport::bluetooth:
      return "bluetooth";
    case AudioTransport::airplay:
      return "airplay";
    case AudioTransport::aggregate:
      return "aggregate";
    case AudioTransport::virtualDevice:
      return "virtual";
    case AudioTransport::other:
      return "other";
  }
  return "other";
}

// A range of nominal rates a device can be set to, in Hz.
struct AudioRateRange {
  double minimum = 0;
  double maximum = 0;
};

// Whether the program may record the microphone.
enum class MicrophoneAccess : std::uint8_t { granted, denied, undetermined };

// Volume controls of a device's input side: element 0 is the main control, 1 … n the channels.
inline constexpr std::uint32_t kMainVolumeElement = 0;

// The sound system's devices and their properties, read fresh on every call: devices come and
// go, and their rates and volumes change behind the program's back. Every call may block for
// the round trip to the sound server, so calls belong on the main thread or a background
// queue, never on an audio thread. Reads that fail answer nothing (nullopt, 0, "") rather than
// an error, because the measurement code treats an unreadable property like a missing one.
class AudioDevices {
 public:
  virtual ~AudioDevices() = default;

  // Every input and output, in a stable order (outputs first, then inputs, each as the sound
  // server lists them); nullopt when the list cannot be read.
  [[nodiscard]] virtual std::optional<std::vector<AudioDeviceId>> devices() = 0;
  [[nodiscard]] virtual AudioDeviceId defaultInput() = 0;
  [[nodiscard]] virtual AudioDeviceId defaultOutput() = 0;

  // The name people see for the device; "" when it cannot be read.
  [[nodiscard]] virtual std::string name(AudioDeviceId device) = 0;
  // How many input streams the device has; 0 for outputs, nullopt when unreadable.
  [[nodiscard]] virtual std::optional<std::uint32_t> inputStreamCount(AudioDeviceId device) = 0;
  [[nodiscard]] virtual std::optional<AudioTransport> transport(AudioDeviceId device) = 0;

  // How many channels the device has; nullopt when unreadable.
  [[nodiscard]] virtual std::optional<std::uint32_t> channelCount(AudioDeviceId device) = 0;
  // The rate the device runs at now.
  [[nodiscard]] virtual std::optional<double> nominalRate(AudioDeviceId device) = 0;
  // The rates the device could be set to; nullopt when they cannot be read.
  [[nodiscard]] virtual std::optional<std::vector<AudioRateRange>> availableRates(
      AudioDeviceId device) = 0;
  // A failure carries a description for the log.
  [[nodiscard]] virtual support::Expected<void> setNominalRate(AudioDeviceId device,
                                                               double rate) = 0;

  // Input-side volume elements (see `kMainVolumeElement`): whether the element exists, its
  // value as a 0…1 slider position, whether it can be written, and its value in dB when the
  // device knows its dB scale.
  [[nodiscard]] virtual bool hasInputVolume(AudioDeviceId device, std::uint32_t element) = 0;
  [[nodiscard]] virtual std::optional<float> inputVolume(AudioDeviceId device,
                                                         std::uint32_t element) = 0;
  [[nodiscard]] virtual bool isInputVolumeSettable(AudioDeviceId device, std::uint32_t element) = 0;
  [[nodiscard]] virtual std::optional<float> inputVolumeDecibels(AudioDeviceId device,
                                                                 std::uint32_t element) = 0;
  // `volume` is clamped to 0…1 by the backend as well; a failure carries a description.
  [[nodiscard]] virtual support::Expected<void> setInputVolume(AudioDeviceId device,
                                                               std::uint32_t element,
                                                               float volume) = 0;

  // Whether the device still exists; nullopt when the question cannot be answered.
  [[nodiscard]] virtual std::optional<bool> isAlive(AudioDeviceId device) = 0;

  // Main thread. `changed` runs on the main queue whenever an input or output comes or goes.
  [[nodiscard]] virtual AudioObserverId addDeviceListListener(std::function<void()> changed) = 0;
  virtual void removeDeviceListListener(AudioObserverId listener) = 0;

  // Whether the program may record; on Linux only a sound server that refuses us says no.
  [[nodiscard]] virtual MicrophoneAccess microphoneAccess() = 0;
  // Main thread. Opens the desktop's sound settings where the desktop has them; answers
  // whether it did.
  [[nodiscard]] virtual bool openSoundSettings() = 0;
};

}  // namespace vesmiro::platform

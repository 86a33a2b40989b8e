#pragma once

#include "audio/device_reports.h"
#include "bridge/page_services.h"
#include "platform/audio_devices.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::audio {

// How long the rate alignment waits for a device to take a new rate: up to ten reads with a
// pause after each that still shows the old rate, then a last settling pause.
inline constexpr int kRateSettleReads = 10;
inline constexpr std::chrono::milliseconds kRateSettlePause{50};
inline constexpr std::chrono::milliseconds kRateFinalPause{200};
// Nominal rates this close count as the same rate.
inline constexpr double kRateToleranceHz = 0.5;

using Sleeper = std::function<void(std::chrono::milliseconds)>;

inline constexpr std::string_view kDeviceListUnreadableText =
    "Die Ger\u00E4te des Tonservers lassen sich gerade nicht lesen.";

// The measurement code's view of the sound system's devices: finding the microphone the page
// names, the input gain the page shows and sets, the output facts, and the input's rate brought
// in line with the output before a recording (and put back when the program ends).
class DeviceAccess final : public bridge::InputLevelService, public bridge::AudioDeviceListService {
 public:
  explicit DeviceAccess(platform::AudioDevices& devices, Sleeper sleep = {});

  // The first input whose name, lower-cased and without spaces, contains the needle made the
  // same way from `name`, or is contained in it; none for an empty needle.
  [[nodiscard]] std::optional<platform::AudioDeviceId> findInputDevice(const std::string& name);
  [[nodiscard]] std::string deviceName(platform::AudioDeviceId device);
  // The output whose name people see is exactly `name`; none when there is no such output.
  [[nodiscard]] std::optional<platform::AudioDeviceId> findOutputDevice(const std::string& name);

  // The inputs and outputs for the page's pickers.
  [[nodiscard]] DeviceListReport list() override;

  // The level reports the page's "inputLevel" events carry.
  [[nodiscard]] InputLevelReport get(const std::string& device) override;
  [[nodiscard]] InputLevelReport set(const std::string& device, double volume) override;

  // The default output's name and transport; none without a default output.
  [[nodiscard]] std::optional<OutputInfo> outputInfo();
  // The default output's nominal rate; 0 when it cannot be read.
  [[nodiscard]] double defaultOutputRate();

  // Background queue; may sleep for about 0.7 s. The rate report of a recording's start.
  [[nodiscard]] RateMatchReport alignRates(const std::string& name);
  // Puts back every rate this process changed; once, when the program ends.
  void restoreRates();

  [[nodiscard]] platform::AudioDevices& devices() { return devices_; }

 private:
  [[nodiscard]] platform::AudioDeviceId resolveInput(const std::string& name);
  [[nodiscard]] std::vector<std::uint32_t> inputVolumeElements(platform::AudioDeviceId device);
  [[nodiscard]] InputLevel levelReport(platform::AudioDeviceId device);
  void rememberRate(platform::AudioDeviceId device, double rate);

  platform::AudioDevices& devices_;
  Sleeper sleep_;
  // The rate each device had before this process first changed it.
  std::mutex changedRatesLock_;
  std::map<platform::AudioDeviceId, double> changedRates_;
};

}  // namespace vesmiro::audio

/*
 * Finds audio devices by name, lists them, reads and sets the input volume, and brings the input's
 * sample rate to the output's. Requests that name an input go through `resolveInput`, which falls
 * back to the system default, so they fail only when that is missing too. Writes to a device are
 * followed by a fresh read, and the reports carry what was read. The first rate of each changed
 * device is remembered under a lock until `restoreRates` puts it back.
 */
#include "audio/device_access.h"

#include "audio/capture_messages.h"
#include "support/text.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vesmiro::audio {

namespace {

using platform::AudioDeviceId;
using platform::kNoAudioDevice;

// Tried in this order: the main control, then both first channels, then the first alone, for
// interfaces that only have per-channel gain.
const std::vector<std::vector<std::uint32_t>> kVolumeElementLists = {{0}, {1, 2}, {1}};

// Makes names comparable regardless of case and spaces: "USB Mic 2" becomes "usbmic2".
std::string needleOf(const std::string& name) {
  std::string needle = support::asciiLowercase(name);
  std::erase(needle, ' ');
  return needle;
}

bool ratesDiffer(double a, double b) { return std::abs(a - b) > kRateToleranceHz; }

}  // namespace

DeviceAccess::DeviceAccess(platform::AudioDevices& devices, Sleeper sleep)
    : devices_(devices), sleep_(std::move(sleep)) {
  // An empty sleeper is replaced here, so `alignRates` can call `sleep_` unchecked.
  if (!sleep_) sleep_ = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

std::optional<AudioDeviceId> DeviceAccess::findInputDevice(const std::string& name) {
  std::string needle = needleOf(name);
  // An empty needle is contained in every name and would pick the first input; a name of spaces
  // alone ends here too.
  if (needle.empty()) return std::nullopt;
  auto list = devices_.devices();
  if (!list) return std::nullopt;
  for (AudioDeviceId device : *list) {
    if (devices_.inputStreamCount(device).value_or(0) == 0) continue;
    std::string candidate = needleOf(devices_.name(device));
    // Containment counts in both directions, so "usb mic" finds "USB Mic 2" and the longer name
    // finds the shorter. The first match in the system's order wins.
    if (needle.find(candidate) != std::string::npos || candidate.find(needle) != std::string::npos)
      return device;
  }
  return std::nullopt;
}

std::string DeviceAccess::deviceName(AudioDeviceId device) { return devices_.name(device); }

std::optional<AudioDeviceId> DeviceAccess::findOutputDevice(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto list = devices_.devices();
  if (!list) return std::nullopt;
  // Stricter than the input search: the name must match exactly, and a device whose stream count
  // cannot be read is passed over, since a missing count does not equal 0.
  for (AudioDeviceId device : *list)
    if (devices_.inputStreamCount(device) == 0u && devices_.name(device) == name) return device;
  return std::nullopt;
}

DeviceListReport DeviceAccess::list() {
  auto list = devices_.devices();
  if (!list) return support::fail(std::string(kDeviceListUnreadableText));
  const AudioDeviceId defaultInput = devices_.defaultInput();
  const AudioDeviceId defaultOutput = devices_.defaultOutput();
  DeviceList found;
  for (AudioDeviceId device : *list) {
    auto streams = devices_.inputStreamCount(device);
    std::string name = devices_.name(device);
    if (!streams || name.empty()) continue;
    // One input stream is enough to list a device as an input, so each device appears on one side
    // only, and its default flag is compared with that side's default.
    const bool input = *streams > 0;
    (input ? found.inputs : found.outputs)
        .push_back({.name = std::move(name),
                    .isDefault = device == (input ? defaultInput : defaultOutput),
                    .channels = devices_.channelCount(device).value_or(0),
                    .rate = devices_.nominalRate(device).value_or(0)});
  }
  return found;
}

// The default can itself be `kNoAudioDevice`, so callers have to check the result.
AudioDeviceId DeviceAccess::resolveInput(const std::string& name) {
  if (auto found = findInputDevice(name)) return *found;
  return devices_.defaultInput();
}

// Returns the present elements of the first list that has any. A device with a main control yields
// {0} even if it also has elements 1 and 2; one without any control yields an empty list.
std::vector<std::uint32_t> DeviceAccess::inputVolumeElements(AudioDeviceId device) {
  for (const auto& list : kVolumeElementLists) {
    std::vector<std::uint32_t> present;
    for (std::uint32_t element : list)
      if (devices_.hasInputVolume(device, element)) present.push_back(element);
    if (!present.empty()) return present;
  }
  return {};
}

InputLevel DeviceAccess::levelReport(AudioDeviceId device) {
  auto elements = inputVolumeElements(device);
  InputLevel report{.device = deviceName(device), .output = outputInfo()};
  if (!elements.empty()) {
    // One element stands for the device here, while `set` writes to all of them.
    std::uint32_t element = elements.front();
    report.control = InputGainControl{.volume = devices_.inputVolume(device, element),
                                      .settable = devices_.isInputVolumeSettable(device, element),
                                      .decibels = devices_.inputVolumeDecibels(device, element)};
  }
  return report;
}

InputLevelReport DeviceAccess::get(const std::string& name) {
  AudioDeviceId device = resolveInput(name);
  if (device == kNoAudioDevice) return support::fail(std::string(messages::kNoInputFound));
  return levelReport(device);
}

InputLevelReport DeviceAccess::set(const std::string& name, double volume) {
  AudioDeviceId device = resolveInput(name);
  if (device == kNoAudioDevice) return support::fail(std::string(messages::kNoInputFound));
  // NaN is caught first because std::clamp would hand it through; it becomes full volume.
  // Otherwise 1.7 becomes 1 and -0.2 becomes 0.
  float clamped = std::isnan(volume) ? 1.0f : static_cast<float>(std::clamp(volume, 0.0, 1.0));
  // A refused write shows in the report, which reads the volume back.
  for (std::uint32_t element : inputVolumeElements(device))
    (void)devices_.setInputVolume(device, element, clamped);
  return levelReport(device);
}

std::optional<OutputInfo> DeviceAccess::outputInfo() {
  AudioDeviceId output = devices_.defaultOutput();
  if (output == kNoAudioDevice) return std::nullopt;
  return OutputInfo{.output = deviceName(output),
                    .outputType = std::string(platform::transportName(devices_.transport(output)))};
}

double DeviceAccess::defaultOutputRate() {
  AudioDeviceId output = devices_.defaultOutput();
  if (output == kNoAudioDevice) return 0;
  return devices_.nominalRate(output).value_or(0);
}

RateMatchReport DeviceAccess::alignRates(const std::string& name) {
  AudioDeviceId input = resolveInput(name);
  AudioDeviceId output = devices_.defaultOutput();
  if (input == kNoAudioDevice || output == kNoAudioDevice)
    return support::fail(std::string(messages::kNoInputOrOutput));
  double inputRate = devices_.nominalRate(input).value_or(0);
  double outputRate = devices_.nominalRate(output).value_or(0);
  RateMatch report{.device = deviceName(input),
                   .output = deviceName(output),
                   .outputType = std::string(platform::transportName(devices_.transport(output))),
                   .outputRate = outputRate,
                   .before = inputRate,
                   .rate = inputRate};
  // A rate that could not be read is 0 here, so an unknown rate leaves the device alone, just as
  // rates that already agree do.
  if (!(inputRate > 0 && outputRate > 0 && ratesDiffer(inputRate, outputRate))) return report;

  auto ranges = devices_.availableRates(input).value_or(std::vector<platform::AudioRateRange>{});
  // The tolerance widens both ends, so a range whose minimum equals its maximum still accepts an
  // output rate that is off by a fraction. Unreadable ranges count as empty and end as
  // unsupported.
  bool supported = std::ranges::any_of(ranges, [outputRate](const platform::AudioRateRange& r) {
    return r.minimum - kRateToleranceHz <= outputRate && outputRate <= r.maximum + kRateToleranceHz;
  });
  if (!supported) {
    report.unsupported = true;
    return report;
  }
  bool changed = devices_.setNominalRate(input, outputRate).has_value();
  // Only an accepted change is remembered, so a device that refused is not touched by
  // `restoreRates`.
  if (changed) rememberRate(input, inputRate);
  // A new rate may take time to show. Each read that still differs costs one pause, which blocks
  // the calling thread; once the rate agrees, the remaining reads pass without waiting.
  for (int read = 0; read < kRateSettleReads; ++read)
    if (ratesDiffer(devices_.nominalRate(input).value_or(0), outputRate)) sleep_(kRateSettlePause);
  sleep_(kRateFinalPause);
  // Read back instead of assumed: `changed` says the request was accepted, `rate` what the device
  // now runs at.
  report.rate = devices_.nominalRate(input).value_or(0);
  report.changed = changed;
  return report;
}

void DeviceAccess::rememberRate(AudioDeviceId device, double rate) {
  std::lock_guard lock(changedRatesLock_);
  // An existing entry is kept. After 44100 to 48000 and then 48000 to 96000 the map still holds
  // 44100, the rate to return to.
  changedRates_.try_emplace(device, rate);
}

void DeviceAccess::restoreRates() {
  std::map<AudioDeviceId, double> taken;
  {
    std::lock_guard lock(changedRatesLock_);
    // Swapping empties the map under the lock and leaves the device calls outside it; a second
    // call finds nothing to restore.
    taken.swap(changedRates_);
  }
  // The program is ending; a device that refuses its old rate has nobody left to tell.
  for (const auto& [device, rate] : taken) (void)devices_.setNominalRate(device, rate);
}

}  // namespace vesmiro::audio

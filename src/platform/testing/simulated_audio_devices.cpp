/*
 * Answers the program's audio queries from a table of pretend devices. Plugging, unplugging, new
 * defaults and new rates pass through changed(), which calls the onChange hook at once and, when
 * the list itself changed, posts the list listeners to the main queue. An unplugged device leaves
 * order_ but stays in table_ with `alive` false, so lookups through present() treat it as gone
 * while its id remains known.
 */
#include "platform/testing/simulated_audio_devices.h"

#include <algorithm>
#include <cmath>

namespace vesmiro::platform::testing {

AudioDeviceId SimulatedAudioDevices::add(SimulatedDevice device) {
  // Ids count upwards and are not reused, so an old id cannot come to mean a newer device.
  AudioDeviceId id = nextId_++;
  bool input = device.inputChannels > 0;
  bool output = device.outputChannels > 0;
  table_.emplace(id, std::move(device));
  order_.push_back(id);
  // The first device of a direction becomes its default. The hook then hears of the new device's
  // id, not of a changed default.
  if (input && defaultInput_ == kNoAudioDevice) defaultInput_ = id;
  if (output && defaultOutput_ == kNoAudioDevice) defaultOutput_ = id;
  changed(id, /*listChanged=*/true);
  return id;
}

// The device leaves order_ first, so firstWith cannot pick it again, and the defaults are settled
// before the hook runs, because the engines read them there. With inputs 1 and 3 and 1 the
// default, remove(1) makes 3 the default; with no input left it becomes kNoAudioDevice. An id that
// was never added makes at() throw.
void SimulatedAudioDevices::remove(AudioDeviceId device) {
  std::erase(order_, device);
  table_.at(device).alive = false;
  auto firstWith = [this](auto has) {
    for (AudioDeviceId id : order_)
      if (has(table_.at(id))) return id;
    return kNoAudioDevice;
  };
  if (defaultInput_ == device)
    defaultInput_ = firstWith([](const SimulatedDevice& d) { return d.inputChannels > 0; });
  if (defaultOutput_ == device)
    defaultOutput_ = firstWith([](const SimulatedDevice& d) { return d.outputChannels > 0; });
  changed(device, /*listChanged=*/true);
}

void SimulatedAudioDevices::setDefaultInput(AudioDeviceId device) {
  defaultInput_ = device;
  changed(kDefaultInputChanged, false);
}

void SimulatedAudioDevices::setDefaultOutput(AudioDeviceId device) {
  defaultOutput_ = device;
  changed(kDefaultOutputChanged, false);
}

void SimulatedAudioDevices::changeRate(AudioDeviceId device, double rate) {
  table_.at(device).rate = rate;
  changed(device, false);
}

void SimulatedAudioDevices::changed(AudioDeviceId device, bool listChanged) {
  if (onChange) onChange(device);
  if (!listChanged) return;
  // Each post carries a copy of the listener, so one removed after the post still runs once the
  // queue gets to it.
  for (const auto& [id, listener] : listeners_) mainQueue_.async(listener);
}

// Null means either an unknown id or an unplugged device. The pointer survives later add() calls,
// since a map does not move its elements.
SimulatedDevice* SimulatedAudioDevices::present(AudioDeviceId device) {
  auto found = table_.find(device);
  if (found == table_.end() || !found->second.alive) return nullptr;
  return &found->second;
}

std::optional<std::vector<AudioDeviceId>> SimulatedAudioDevices::devices() { return order_; }

std::string SimulatedAudioDevices::name(AudioDeviceId device) {
  auto* found = present(device);
  return found ? found->name : "";
}

std::optional<std::uint32_t> SimulatedAudioDevices::inputStreamCount(AudioDeviceId device) {
  auto* found = present(device);
  if (!found) return std::nullopt;
  return found->inputChannels > 0 ? 1u : 0u;
}

std::optional<AudioTransport> SimulatedAudioDevices::transport(AudioDeviceId device) {
  auto* found = present(device);
  return found ? found->transport : std::nullopt;
}

std::optional<std::uint32_t> SimulatedAudioDevices::channelCount(AudioDeviceId device) {
  auto* found = present(device);
  if (!found) return std::nullopt;
  // Input channels win: a headset with 1 input and 2 output channels reports 1.
  return found->inputChannels > 0 ? found->inputChannels : found->outputChannels;
}

std::optional<double> SimulatedAudioDevices::nominalRate(AudioDeviceId device) {
  auto* found = present(device);
  if (!found) return std::nullopt;
  return found->rate;
}

std::optional<std::vector<AudioRateRange>> SimulatedAudioDevices::availableRates(
    AudioDeviceId device) {
  auto* found = present(device);
  if (!found) return std::nullopt;
  // A fixed rate becomes a range with equal ends, so at 48000 setNominalRate refuses 44100.
  if (found->rates.empty()) return std::vector<AudioRateRange>{{found->rate, found->rate}};
  return found->rates;
}

support::Expected<void> SimulatedAudioDevices::setNominalRate(AudioDeviceId device, double rate) {
  auto* found = present(device);
  if (!found) return support::fail("no such device");
  auto ranges = *availableRates(device);
  bool supported = std::ranges::any_of(ranges, [rate](const AudioRateRange& range) {
    return range.minimum <= rate && rate <= range.maximum;
  });
  if (!supported) return support::fail("rate not supported");
  // Recorded here and not in changeRate, so rates the test changes itself stay out of the list.
  rateWrites.emplace_back(device, rate);
  changeRate(device, rate);
  return {};
}

bool SimulatedAudioDevices::hasInputVolume(AudioDeviceId device, std::uint32_t element) {
  auto* found = present(device);
  return found && found->inputVolumes.contains(element);
}

std::optional<float> SimulatedAudioDevices::inputVolume(AudioDeviceId device,
                                                        std::uint32_t element) {
  if (!hasInputVolume(device, element)) return std::nullopt;
  return table_.at(device).inputVolumes.at(element);
}

bool SimulatedAudioDevices::isInputVolumeSettable(AudioDeviceId device, std::uint32_t element) {
  return hasInputVolume(device, element) && table_.at(device).volumeSettable;
}

// 60·log10(v) equals 20·log10(v³): position 1 gives 0 dB and 0.5 about -18 dB. The floor of 1e-6
// keeps position 0 finite, at -360 dB.
std::optional<float> SimulatedAudioDevices::inputVolumeDecibels(AudioDeviceId device,
                                                                std::uint32_t element) {
  auto volume = inputVolume(device, element);
  if (!volume || !table_.at(device).decibels) return std::nullopt;
  // The cubic slider of PulseAudio: amplitude is the cube of the position.
  return static_cast<float>(60.0 * std::log10(std::max(*volume, 1e-6f)));
}

support::Expected<void> SimulatedAudioDevices::setInputVolume(AudioDeviceId device,
                                                              std::uint32_t element, float volume) {
  if (!isInputVolumeSettable(device, element)) return support::fail("volume not settable");
  // An out-of-range value is clamped and still succeeds: 1.5 is stored as 1. Neither the hook nor
  // the listeners hear of a volume change.
  table_.at(device).inputVolumes[element] = std::clamp(volume, 0.0f, 1.0f);
  return {};
}

// Looks in the table directly, because present() would hide the difference between an unplugged
// device (false) and an unknown id (no value).
std::optional<bool> SimulatedAudioDevices::isAlive(AudioDeviceId device) {
  auto found = table_.find(device);
  if (found == table_.end()) return std::nullopt;
  return found->second.alive;
}

AudioObserverId SimulatedAudioDevices::addDeviceListListener(std::function<void()> changed) {
  AudioObserverId id = nextListener_++;
  listeners_.emplace(id, std::move(changed));
  return id;
}

void SimulatedAudioDevices::removeDeviceListListener(AudioObserverId listener) {
  listeners_.erase(listener);
}

bool SimulatedAudioDevices::openSoundSettings() {
  if (!hasSoundSettings) return false;
  ++soundSettingsOpened;
  return true;
}

}  // namespace vesmiro::platform::testing

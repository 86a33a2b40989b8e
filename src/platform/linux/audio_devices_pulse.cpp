#include "platform/linux/audio_devices_pulse.h"

#include "platform/linux/pulse_audio_queries.h"

#include <pulse/error.h>

#include <algorithm>
#include <cmath>

namespace vesmiro::platform::linux_backend {

namespace {

// Rates closer than this are the same rate (a device reporting 48000.3 Hz runs at 48 kHz).
constexpr double kRateTolerance = 0.5;

bool changesDeviceList(pa_subscription_event_type_t event) {
  auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  bool device = facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE;
  return device && (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE);
}

float toScalar(pa_volume_t volume) {
  return static_cast<float>(static_cast<double>(volume) / PA_VOLUME_NORM);
}

// The value of one element: 0 is the main control (the loudest channel), 1 … n the channels.
std::optional<pa_volume_t> elementVolume(const pa_cvolume& volume, std::uint32_t element) {
  if (element == kMainVolumeElement) return pa_cvolume_max(&volume);
  if (element > volume.channels) return std::nullopt;
  return volume.values[element - 1];
}

}  // namespace

PulseAudioDevices::PulseAudioDevices(std::shared_ptr<PulseConnection> connection,
                                     std::shared_ptr<PulseDeviceIds> ids, MainQueue& mainQueue,
                                     std::function<bool()> openSettings)
    : connection_(std::move(connection)),
      ids_(std::move(ids)),
      mainQueue_(mainQueue),
      openSettings_(std::move(openSettings)),
      listeners_(std::make_shared<std::map<AudioObserverId, std::function<void()>>>()) {
  PulseConnection::Lock lock(connection_->loop());
  eventHandler_ = connection_->addEventHandler(
      [&queue = mainQueue_, weak = std::weak_ptr(listeners_)](auto event, std::uint32_t) {
        if (!changesDeviceList(event)) return;
        queue.async([weak] {
          auto listeners = weak.lock();
          if (!listeners) return;
          // A copy: a listener may add or remove listeners while it runs.
          auto current = *listeners;
          for (auto& [id, changed] : current)
            if (listeners->contains(id)) changed();
        });
      });
}

PulseAudioDevices::~PulseAudioDevices() {
  PulseConnection::Lock lock(connection_->loop());
  connection_->removeEventHandler(eventHandler_);
}

std::optional<std::vector<AudioDeviceId>> PulseAudioDevices::devices() {
  auto listed = listPulseDevices(*connection_);
  if (!listed) return std::nullopt;
  std::vector<AudioDeviceId> devices;
  devices.reserve(listed->size());
  for (const auto& device : *listed) devices.push_back(ids_->idFor(device.direction, device.name));
  return devices;
}

AudioDeviceId PulseAudioDevices::defaultInput() {
  auto defaults = pulseServerDefaults(*connection_);
  if (!defaults || defaults->source.empty()) return kNoAudioDevice;
  return ids_->idFor(PulseDirection::input, defaults->source);
}

AudioDeviceId PulseAudioDevices::defaultOutput() {
  auto defaults = pulseServerDefaults(*connection_);
  if (!defaults || defaults->sink.empty()) return kNoAudioDevice;
  return ids_->idFor(PulseDirection::output, defaults->sink);
}

std::optional<PulseDeviceInfo> PulseAudioDevices::info(AudioDeviceId device) {
  auto known = ids_->deviceFor(device);
  if (!known) return std::nullopt;
  auto found = pulseDeviceInfo(*connection_, known->first, known->second);
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::optional<PulseDeviceInfo> PulseAudioDevices::inputInfo(AudioDeviceId device) {
  auto known = ids_->deviceFor(device);
  if (!known || known->first != PulseDirection::input) return std::nullopt;
  return info(device);
}

std::string PulseAudioDevices::name(AudioDeviceId device) {
  auto found = info(device);
  if (!found) return "";
  // The description is what the desktop and the browser show; the server's name is an
  // identifier ("alsa_input.usb-…"). Any local client may give a device a name that is not
  // UTF-8, which has no JSON form: one such name must not cost the page the whole list.
  return shownName(*found);
}

std::optional<std::uint32_t> PulseAudioDevices::channelCount(AudioDeviceId device) {
  auto found = info(device);
  if (!found) return std::nullopt;
  return found->sampleFormat.channels;
}

std::optional<std::uint32_t> PulseAudioDevices::inputStreamCount(AudioDeviceId device) {
  auto known = ids_->deviceFor(device);
  if (!known) return std::nullopt;
  if (known->first == PulseDirection::output) return 0;
  if (!info(device)) return std::nullopt;
  return 1;
}

std::optional<AudioTransport> PulseAudioDevices::transport(AudioDeviceId device) {
  auto found = info(device);
  if (!found) return std::nullopt;
  return classifyTransport(found->traits);
}

std::optional<double> PulseAudioDevices::nominalRate(AudioDeviceId device) {
  auto found = info(device);
  if (!found) return std::nullopt;
  return static_cast<double>(found->sampleFormat.rate);
}

std::optional<std::vector<AudioRateRange>> PulseAudioDevices::availableRates(AudioDeviceId device) {
  auto rate = nominalRate(device);
  if (!rate) return std::nullopt;
  return std::vector<AudioRateRange>{{*rate, *rate}};
}

support::Expected<void> PulseAudioDevices::setNominalRate(AudioDeviceId device, double rate) {
  auto current = nominalRate(device);
  if (!current) return support::fail("the device's rate cannot be read");
  if (std::abs(*current - rate) <= kRateTolerance) return {};
  return support::fail("the sound server cannot set a device's rate");
}

bool PulseAudioDevices::hasInputVolume(AudioDeviceId device, std::uint32_t element) {
  auto found = inputInfo(device);
  return found && elementVolume(found->volume, element).has_value();
}

std::optional<float> PulseAudioDevices::inputVolume(AudioDeviceId device, std::uint32_t element) {
  auto found = inputInfo(device);
  if (!found) return std::nullopt;
  auto volume = elementVolume(found->volume, element);
  if (!volume) return std::nullopt;
  return toScalar(*volume);
}

// Every source has at least the server's software volume, so every element that exists can
// be written.
bool PulseAudioDevices::isInputVolumeSettable(AudioDeviceId device, std::uint32_t element) {
  return hasInputVolume(device, element);
}

std::optional<float> PulseAudioDevices::inputVolumeDecibels(AudioDeviceId device,
                                                            std::uint32_t element) {
  auto found = inputInfo(device);
  if (!found || !found->decibelVolume) return std::nullopt;
  auto volume = elementVolume(found->volume, element);
  if (!volume) return std::nullopt;
  return static_cast<float>(pa_sw_volume_to_dB(*volume));
}

support::Expected<void> PulseAudioDevices::setInputVolume(AudioDeviceId device,
                                                          std::uint32_t element, float volume) {
  auto found = inputInfo(device);
  if (!found) return support::fail("no such input");
  if (!elementVolume(found->volume, element)) return support::fail("no such volume element");
  double clamped = std::isnan(volume) ? 1.0 : std::clamp(static_cast<double>(volume), 0.0, 1.0);
  auto value = static_cast<pa_volume_t>(std::lround(clamped * PA_VOLUME_NORM));
  pa_cvolume changed = found->volume;
  if (element == kMainVolumeElement)
    pa_cvolume_scale(&changed, value);
  else
    changed.values[element - 1] = value;
  if (!setPulseSourceVolume(*connection_, found->name, changed))
    return support::fail("the sound server refused the volume");
  return {};
}

std::optional<bool> PulseAudioDevices::isAlive(AudioDeviceId device) {
  auto known = ids_->deviceFor(device);
  if (!known) return false;
  auto found = pulseDeviceInfo(*connection_, known->first, known->second);
  if (found) return true;
  if (found.error() == PA_ERR_NOENTITY) return false;
  return std::nullopt;
}

AudioObserverId PulseAudioDevices::addDeviceListListener(std::function<void()> changed) {
  auto id = nextListener_++;
  listeners_->emplace(id, std::move(changed));
  // Events flow only once a connection exists.
  PulseConnection::Lock lock(connection_->loop());
  (void)connection_->readyContext();
  return id;
}

void PulseAudioDevices::removeDeviceListListener(AudioObserverId listener) {
  listeners_->erase(listener);
}

MicrophoneAccess PulseAudioDevices::microphoneAccess() {
  // Linux has no per-application microphone permission; only a sound server that will not
  // serve us keeps the program from recording.
  PulseConnection::Lock lock(connection_->loop());
  auto context = connection_->readyContext();
  if (context) return MicrophoneAccess::granted;
  auto error = context.error().error;
  return error == PA_ERR_ACCESS || error == PA_ERR_CONNECTIONREFUSED ? MicrophoneAccess::denied
                                                                     : MicrophoneAccess::granted;
}

bool PulseAudioDevices::openSoundSettings() { return openSettings_ && openSettings_(); }

}  // namespace vesmiro::platform::linux_backend

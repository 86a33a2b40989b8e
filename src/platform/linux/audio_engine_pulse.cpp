/*
 * Wires one server connection and one id table into the device list and into each engine made
 * here, so an id obtained from the device list resolves in the engines' `setCurrentDevice`.
 */
#include "platform/linux/audio_engine_pulse.h"

#include "platform/linux/audio_engine_pulse_input.h"
#include "platform/linux/audio_engine_pulse_output.h"

namespace vesmiro::platform::linux_backend {

// `devices_` copies `connection_` and `ids_`, so both must stay declared before it in the class.
PulseAudioSystem::PulseAudioSystem(MainQueue& mainQueue, std::optional<std::string> server,
                                   std::function<bool()> openSettings)
    : mainQueue_(mainQueue),
      connection_(std::make_shared<PulseConnection>(std::move(server))),
      ids_(std::make_shared<PulseDeviceIds>()),
      devices_(std::make_unique<PulseAudioDevices>(connection_, ids_, mainQueue,
                                                   std::move(openSettings))) {}

// Each call makes a separate, stopped engine that shares ownership of the connection and ids.
std::shared_ptr<AudioInputEngine> PulseAudioSystem::makeInputEngine() {
  return std::make_shared<PulseAudioInputEngine>(connection_, ids_, mainQueue_);
}

std::shared_ptr<AudioOutputEngine> PulseAudioSystem::makeOutputEngine() {
  return std::make_shared<PulseAudioOutputEngine>(connection_, ids_, mainQueue_);
}

}  // namespace vesmiro::platform::linux_backend

#include "platform/linux/pulse_audio_transport.h"

#include "support/text.h"

#include <pulse/def.h>

#include <algorithm>

namespace vesmiro::platform::linux_backend {

namespace {

bool contains(std::string_view text, std::string_view part) {
  return support::asciiLowercase(text).find(part) != std::string::npos;
}

}  // namespace

AudioTransport classifyTransport(const PulseDeviceTraits& traits) {
  auto property = [&](const std::string& key) -> std::string {
    auto found = traits.properties.find(key);
    return found == traits.properties.end() ? std::string() : found->second;
  };
  auto anyPort = [&](auto matches) {
    return std::any_of(traits.ports.begin(), traits.ports.end(),
                       [&](const auto& port) { return matches(port.first, port.second); });
  };
  std::string deviceClass = property("device.class");
  std::string factory = property("factory.name");
  std::string bus = property("device.bus");

  if (traits.isMonitor || deviceClass == "monitor") return AudioTransport::virtualDevice;
  bool raopProperty =
      std::any_of(traits.properties.begin(), traits.properties.end(),
                  [](const auto& entry) { return entry.first.starts_with("raop."); });
  if (contains(traits.driver, "raop") || contains(factory, "raop") || raopProperty)
    return AudioTransport::airplay;
  if (contains(traits.driver, "combine") || contains(factory, "combine"))
    return AudioTransport::aggregate;
  if (deviceClass == "abstract" || deviceClass == "filter" ||
      factory == "support.null-audio-sink" ||
      property("media.class").find("Virtual") != std::string::npos)
    return AudioTransport::virtualDevice;
  if (bus == "bluetooth" || contains(property("device.api"), "bluez") ||
      anyPort([](const std::string&, int type) { return type == PA_DEVICE_PORT_TYPE_BLUETOOTH; }))
    return AudioTransport::bluetooth;
  if (bus == "usb" ||
      anyPort([](const std::string&, int type) { return type == PA_DEVICE_PORT_TYPE_USB; }))
    return AudioTransport::usb;
  if (contains(property("device.profile.name"), "hdmi") ||
      anyPort([](const std::string& name, int type) {
        return type == PA_DEVICE_PORT_TYPE_HDMI || contains(name, "hdmi");
      }))
    return AudioTransport::hdmi;
  if (bus == "pci" || bus == "isa" || property("device.form_factor") == "internal")
    return AudioTransport::builtIn;
  return AudioTransport::other;
}

}  // namespace vesmiro::platform::linux_backend

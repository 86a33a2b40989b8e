#include "platform/linux/pulse_audio_transport.h"

#include <pulse/def.h>

#include <gtest/gtest.h>

namespace vesmiro::platform::linux_backend {
namespace {

TEST(PulseAudioTransport, TheFirstMatchingRuleNamesTheTransport) {
  using Properties = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    PulseDeviceTraits traits;
    AudioTransport expected;
  };
  const Case cases[] = {
      {"monitor of a USB sink",
       {true, "", {{"device.bus", "usb"}}, {}},
       AudioTransport::virtualDevice},
      {"monitor by class",
       {false, "", {{"device.class", "monitor"}}, {}},
       AudioTransport::virtualDevice},
      {"raop driver", {false, "module-raop-sink.c", {}, {}}, AudioTransport::airplay},
      {"raop property on a network bus",
       {false, "", {{"raop.ip", "x"}, {"device.bus", "pci"}}, {}},
       AudioTransport::airplay},
      {"combined sink", {false, "module-combine-sink.c", {}, {}}, AudioTransport::aggregate},
      {"null sink",
       {false, "module-null-sink.c", {{"device.class", "abstract"}}, {}},
       AudioTransport::virtualDevice},
      {"filter",
       {false, "", {{"device.class", "filter"}, {"device.bus", "usb"}}, {}},
       AudioTransport::virtualDevice},
      {"PipeWire null sink",
       {false, "", {{"factory.name", "support.null-audio-sink"}}, {}},
       AudioTransport::virtualDevice},
      {"PipeWire virtual class",
       {false, "", {{"media.class", "Audio/Source/Virtual"}}, {}},
       AudioTransport::virtualDevice},
      {"bluetooth bus", {false, "", {{"device.bus", "bluetooth"}}, {}}, AudioTransport::bluetooth},
      {"bluez api", {false, "", {{"device.api", "bluez5"}}, {}}, AudioTransport::bluetooth},
      {"bluetooth port",
       {false, "", {}, {{"headset-output", PA_DEVICE_PORT_TYPE_BLUETOOTH}}},
       AudioTransport::bluetooth},
      {"usb bus",
       {false, "", {{"device.bus", "usb"}, {"device.form_factor", "internal"}}, {}},
       AudioTransport::usb},
      {"usb port",
       {false, "", {}, {{"analog-input", PA_DEVICE_PORT_TYPE_USB}}},
       AudioTransport::usb},
      {"hdmi port type",
       {false, "", {{"device.bus", "pci"}}, {{"x", PA_DEVICE_PORT_TYPE_HDMI}}},
       AudioTransport::hdmi},
      {"hdmi in port name",
       {false, "", {{"device.bus", "pci"}}, {{"HDMI-output-0", 0}}},
       AudioTransport::hdmi},
      {"hdmi profile",
       {false, "", {{"device.profile.name", "hdmi-stereo"}}, {}},
       AudioTransport::hdmi},
      {"pci bus",
       {false, "", {{"device.bus", "pci"}}, {{"analog-output", 0}}},
       AudioTransport::builtIn},
      {"isa bus", {false, "", {{"device.bus", "isa"}}, {}}, AudioTransport::builtIn},
      {"internal form factor",
       {false, "", {{"device.form_factor", "internal"}}, {}},
       AudioTransport::builtIn},
      {"nothing known", {false, "", Properties{}, {}}, AudioTransport::other},
  };
  for (const auto& each : cases)
    EXPECT_EQ(classifyTransport(each.traits), each.expected) << each.what;
}

TEST(PulseAudioTransport, NamesAreThoseThePageKnows) {
  EXPECT_EQ(transportName(AudioTransport::builtIn), "builtIn");
  EXPECT_EQ(transportName(AudioTransport::displayPort), "displayport");
  EXPECT_EQ(transportName(AudioTransport::virtualDevice), "virtual");
  EXPECT_EQ(transportName(std::nullopt), "");
}

}  // namespace
}  // namespace vesmiro::platform::linux_backend

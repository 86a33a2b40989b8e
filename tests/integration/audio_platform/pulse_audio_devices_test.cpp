#include "audio/device_access.h"
#include "audio_platform_fixture.h"
#include "bridge/capture_event_json.h"
#include "bridge/event_delivery.h"

#include <algorithm>

namespace vesmiro::platform::linux_backend {
namespace {

using namespace std::chrono_literals;

TEST_F(AudioPlatformTest, InputVolumeIsClampedAndReadBackThroughTheServer) {
  (void)loadSink("room", 48000, 2);
  auto& devices = system.devices();
  auto input = devices.defaultInput();
  ASSERT_TRUE(devices.hasInputVolume(input, kMainVolumeElement));
  ASSERT_TRUE(devices.isInputVolumeSettable(input, kMainVolumeElement));
  struct Case {
    float written;
    float readBack;
    const char* pactlShows;
  };
  for (auto [written, readBack, shows] :
       {Case{1.7f, 1.0f, "100%"}, Case{-0.2f, 0.0f, "0%"}, Case{0.5f, 0.5f, "50%"}}) {
    SCOPED_TRACE(written);
    ASSERT_TRUE(devices.setInputVolume(input, kMainVolumeElement, written).has_value());
    EXPECT_NEAR(devices.inputVolume(input, kMainVolumeElement).value_or(-1), readBack, 1e-4);
    EXPECT_NEAR(devices.inputVolume(input, 1).value_or(-1), readBack, 1e-4);
    EXPECT_NE(daemon.pactl({"get-source-volume", "room.monitor"}).find(shows), std::string::npos);
  }
  // The software volume knows its dB scale: 0.5 is about −18 dB (the amplitude is the cube).
  ASSERT_TRUE(devices.setInputVolume(input, kMainVolumeElement, 0.5f).has_value());
  EXPECT_NEAR(devices.inputVolumeDecibels(input, kMainVolumeElement).value_or(0), -18.06, 0.1);
  // The main element keeps the balance; a channel element moves only its channel.
  ASSERT_TRUE(devices.setInputVolume(input, 2, 0.25f).has_value());
  EXPECT_NEAR(devices.inputVolume(input, 1).value_or(-1), 0.5, 1e-4);
  ASSERT_TRUE(devices.setInputVolume(input, kMainVolumeElement, 1.0f).has_value());
  EXPECT_NEAR(devices.inputVolume(input, 2).value_or(-1), 0.5, 1e-4);
  EXPECT_FALSE(devices.hasInputVolume(input, 3));
  EXPECT_FALSE(devices.hasInputVolume(devices.defaultOutput(), kMainVolumeElement));
}

// PulseAudio itself refuses such names; PipeWire's pulse server takes them.
class PipeWireDevicesTest : public ::testing::Test {
 protected:
  vesmiro::testing::PulseDaemon daemon{vesmiro::testing::SoundServer::pipeWire};
  platform::testing::ManualMainQueue mainQueue;
  PulseAudioSystem system{mainQueue, daemon.server()};
};

// Any local client may describe a device with bytes that are not UTF-8. That one name is shown
// with a replacement character; the page still gets the whole list, and can choose the device
// by the name it was shown.
TEST_F(PipeWireDevicesTest, ADescriptionThatIsNotUtf8IsShownRepairedAndTheListStaysWhole) {
  (void)daemon.loadNullSink("room");
  (void)daemon.loadModule("module-null-sink",
                          "sink_name=kaputt sink_properties=device.description=Wohn\xc3\x28zimmer");
  audio::DeviceAccess access(system.devices());
  auto report = access.list();
  ASSERT_TRUE(report) << report.error().text;
  std::vector<std::string> outputs;
  for (const auto& device : report->outputs) outputs.push_back(device.name);
  EXPECT_EQ(std::ranges::count(outputs, "Wohn\uFFFD(zimmer"), 1) << ::testing::PrintToString(outputs);
  EXPECT_EQ(outputs.size(), 2u);
  EXPECT_FALSE(report->inputs.empty());
  auto event = bridge::serializeEvent(bridge::deviceListJson(report));
  ASSERT_TRUE(event);
  EXPECT_NE(event->find("Wohn\uFFFD(zimmer"), std::string::npos);
  EXPECT_TRUE(access.findOutputDevice("Wohn\uFFFD(zimmer"));
}

TEST_F(AudioPlatformTest, DevicesKeepTheirNumbersAndAreToldApartByDirection) {
  auto module = loadSink("room", 48000, 2);
  auto& devices = system.devices();
  auto output = devices.defaultOutput();
  auto input = devices.defaultInput();
  ASSERT_NE(output, kNoAudioDevice);
  ASSERT_NE(input, kNoAudioDevice);
  EXPECT_NE(output, input);
  auto listed = devices.devices();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(std::ranges::find(*listed, output) != listed->end());
  EXPECT_TRUE(std::ranges::find(*listed, input) != listed->end());
  EXPECT_EQ(devices.name(output), "room");
  EXPECT_EQ(devices.name(input), "Monitor of room");
  EXPECT_EQ(devices.inputStreamCount(output), 0u);
  EXPECT_EQ(devices.inputStreamCount(input), 1u);
  EXPECT_EQ(devices.transport(output), AudioTransport::virtualDevice);
  EXPECT_EQ(devices.transport(input), AudioTransport::virtualDevice);
  EXPECT_EQ(devices.isAlive(output), true);

  int changes = 0;
  auto listener = devices.addDeviceListListener([&] { ++changes; });
  daemon.unloadModule(module);
  ASSERT_TRUE(waitFor([&] { return changes >= 2; }));
  EXPECT_EQ(devices.isAlive(output), false);
  EXPECT_EQ(devices.name(output), "");
  EXPECT_FALSE(devices.nominalRate(input).has_value());

  // The same device back is the same number again.
  (void)loadSink("room", 48000, 2);
  ASSERT_TRUE(waitFor([&] { return changes >= 4; }));
  EXPECT_EQ(devices.defaultOutput(), output);
  EXPECT_EQ(devices.defaultInput(), input);
  devices.removeDeviceListListener(listener);
}

TEST_F(AudioPlatformTest, MicrophoneAccessIsGrantedWhileTheServerServesAndDeniedWhenItRefuses) {
  EXPECT_EQ(system.devices().microphoneAccess(), MicrophoneAccess::granted);
  daemon.stop();
  // The connection may take a moment to notice that the server went.
  EXPECT_TRUE(
      waitFor([&] { return system.devices().microphoneAccess() == MicrophoneAccess::denied; },
              std::chrono::seconds(2)));
  EXPECT_EQ(system.devices().defaultInput(), kNoAudioDevice);
  EXPECT_FALSE(system.devices().devices().has_value());
  auto input = system.makeInputEngine();
  EXPECT_EQ(input->inputFormat().sampleRate, 0);
  EXPECT_FALSE(input->start().has_value());
}

}  // namespace
}  // namespace vesmiro::platform::linux_backend

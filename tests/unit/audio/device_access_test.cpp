#include "audio/device_access.h"
#include "audio/microphone_permission.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_web_view.h"
#include "platform/testing/simulated_audio_devices.h"
#include "unit/audio/capture_fixture.h"

#include <gtest/gtest.h>

namespace vesmiro::audio::testing {
namespace {

using nlohmann::json;
using platform::AudioRateRange;
using platform::testing::SimulatedDevice;

struct DeviceFixture {
  platform::testing::ManualMainQueue mainQueue;
  platform::testing::SimulatedAudioDevices devices{mainQueue};
  std::vector<std::chrono::milliseconds> pauses;
  DeviceAccess access{devices,
                      [this](std::chrono::milliseconds pause) { pauses.push_back(pause); }};
};

TEST(DeviceAccess, FindsInputsByEitherContainingTheOther) {
  DeviceFixture fixture;
  auto speakers = fixture.devices.add({.name = "USB Audio CODEC", .outputChannels = 2});
  auto umik = fixture.devices.add({.name = "Umik 1  Messmikrofon", .inputChannels = 1});
  auto codec = fixture.devices.add({.name = "USB Audio CODEC", .inputChannels = 2});
  struct Case {
    std::string name;
    std::optional<platform::AudioDeviceId> found;
  };
  for (const Case& c :
       {Case{"umik1", umik}, Case{"UMIK 1 Messmikrofon (Kanal 1)", umik}, Case{"usbaudio", codec},
        Case{"Headset", std::nullopt}, Case{"   ", std::nullopt}, Case{"", std::nullopt}})
    EXPECT_EQ(fixture.access.findInputDevice(c.name), c.found) << c.name;
  (void)speakers;
}

TEST(DeviceAccess, ListsInputsAndOutputsForThePickersAndFindsOutputsByTheirExactName) {
  DeviceFixture fixture;
  auto speakers = fixture.devices.add({.name = "Lautsprecher", .outputChannels = 2, .rate = 48000});
  auto headphones = fixture.devices.add({.name = "Kopfhörer", .outputChannels = 2, .rate = 44100});
  auto umik = fixture.devices.add({.name = "UMIK-1", .inputChannels = 1, .rate = 48000});
  fixture.devices.setDefaultOutput(headphones);
  fixture.devices.setDefaultInput(umik);
  EXPECT_EQ(
      bridge::deviceListJson(fixture.access.list()),
      json({{"ok", true},
            {"inputs",
             {{{"name", "UMIK-1"}, {"isDefault", true}, {"channels", 1}, {"rate", 48000.0}}}},
            {"outputs",
             {{{"name", "Lautsprecher"}, {"isDefault", false}, {"channels", 2}, {"rate", 48000.0}},
              {{"name", "Kopfhörer"}, {"isDefault", true}, {"channels", 2}, {"rate", 44100.0}}}}}));
  EXPECT_EQ(fixture.access.findOutputDevice("Lautsprecher"), speakers);
  // Outputs are named exactly, and an input is no output.
  EXPECT_EQ(fixture.access.findOutputDevice("lautsprecher"), std::nullopt);
  EXPECT_EQ(fixture.access.findOutputDevice("UMIK-1"), std::nullopt);
  EXPECT_EQ(fixture.access.findOutputDevice(""), std::nullopt);
}

TEST(DeviceAccess, LevelReportsReadAndClampTheInputVolume) {
  DeviceFixture fixture;
  fixture.devices.add({.name = "Monitor", .outputChannels = 2, .transport = {}});
  auto main = fixture.devices.add(
      {.name = "Interface", .inputChannels = 2, .inputVolumes = {{0, 0.5f}}, .decibels = true});
  auto perChannel = fixture.devices.add(
      {.name = "Kanalweise", .inputChannels = 2, .inputVolumes = {{1, 0.25f}, {2, 0.75f}}});
  fixture.devices.add({.name = "Fest", .inputChannels = 1});

  json report = bridge::inputLevelJson(fixture.access.get(""));
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["device"], "Interface");
  EXPECT_EQ(report["available"], true);
  EXPECT_EQ(report["volume"], 0.5);
  EXPECT_EQ(report["settable"], true);
  EXPECT_NEAR(report["db"].get<double>(), 60 * std::log10(0.5), 1e-4);
  EXPECT_EQ(report["output"], "Monitor");
  EXPECT_EQ(report["outputType"], "");

  struct Case {
    double volume;
    float stored;
  };
  for (const Case& c : {Case{1.7, 1.0f}, Case{-0.2, 0.0f}, Case{0.3, 0.3f}, Case{NAN, 1.0f}}) {
    EXPECT_FLOAT_EQ(
        bridge::inputLevelJson(fixture.access.set("Interface", c.volume))["volume"].get<float>(),
        c.stored)
        << c.volume;
    EXPECT_FLOAT_EQ(fixture.devices.device(main).inputVolumes[0], c.stored) << c.volume;
  }

  report = bridge::inputLevelJson(fixture.access.set("kanalweise", 0.6));
  EXPECT_FLOAT_EQ(report["volume"].get<float>(), 0.6f);
  EXPECT_FLOAT_EQ(fixture.devices.device(perChannel).inputVolumes[2], 0.6f);
  EXPECT_FALSE(report.contains("db"));

  report = bridge::inputLevelJson(fixture.access.get("fest"));
  EXPECT_EQ(report["available"], false);
  EXPECT_FALSE(report.contains("volume"));
  EXPECT_FALSE(report.contains("settable"));

  DeviceFixture empty;
  for (const auto& unfound : {empty.access.get("x"), empty.access.set("x", 1)})
    EXPECT_EQ(bridge::inputLevelJson(unfound),
              (json{{"ok", false}, {"message", "Kein Eingang gefunden."}}));
}

TEST(DeviceAccess, AlignsTheInputRateWithTheOutputAndRestoresItAtTheEnd) {
  struct Case {
    std::string name;
    double input;
    double output;
    std::vector<AudioRateRange> rates;
    double before;
    double rate;
    bool unsupported;
    std::optional<bool> changed;
  };
  const std::vector<Case> cases = {
      {"change", 44100, 48000, {{44100, 44100}, {48000, 48000}}, 44100, 48000, false, true},
      {"within half a hertz", 48000, 48000.3, {}, 48000, 48000, false, std::nullopt},
      {"unsupported", 44100, 48000, {}, 44100, 44100, true, std::nullopt},
      {"range", 44100, 96000, {{8000, 192000}}, 44100, 96000, false, true},
  };
  for (const Case& c : cases) {
    DeviceFixture fixture;
    auto output = fixture.devices.add({.name = "Ausgang",
                                       .outputChannels = 2,
                                       .rate = c.output,
                                       .transport = platform::AudioTransport::hdmi});
    auto input = fixture.devices.add(
        {.name = "Mikro", .inputChannels = 1, .rate = c.input, .rates = c.rates});
    auto report = fixture.access.alignRates("mikro");
    ASSERT_TRUE(report) << c.name;
    EXPECT_EQ(report->device, "Mikro") << c.name;
    EXPECT_EQ(report->output, "Ausgang") << c.name;
    EXPECT_EQ(report->outputType, "hdmi") << c.name;
    EXPECT_EQ(report->outputRate, c.output) << c.name;
    EXPECT_EQ(report->before, c.before) << c.name;
    EXPECT_EQ(report->rate, c.rate) << c.name;
    EXPECT_EQ(report->unsupported, c.unsupported) << c.name;
    EXPECT_EQ(report->changed, c.changed) << c.name;
    fixture.access.restoreRates();
    EXPECT_EQ(fixture.devices.device(input).rate, c.input) << c.name;
    fixture.access.restoreRates();
    EXPECT_EQ(fixture.devices.rateWrites.size(), c.changed ? 2u : 0u) << c.name;
    (void)output;
  }
  DeviceFixture missing;
  missing.devices.add({.name = "Mikro", .inputChannels = 1});
  auto unmatched = missing.access.alignRates("");
  ASSERT_FALSE(unmatched);
  EXPECT_EQ(unmatched.error().text, "Kein Eingang oder keine Ausgabe gefunden.");
}

TEST(DeviceAccess, TheFirstRememberedRateIsTheOneRestored) {
  DeviceFixture fixture;
  auto output = fixture.devices.add({.name = "Ausgang", .outputChannels = 2, .rate = 48000});
  auto input = fixture.devices.add(
      {.name = "Mikro", .inputChannels = 1, .rate = 44100, .rates = {{8000, 192000}}});
  (void)fixture.access.alignRates("");
  fixture.devices.changeRate(output, 96000);
  (void)fixture.access.alignRates("");
  EXPECT_EQ(fixture.devices.device(input).rate, 96000);
  fixture.access.restoreRates();
  EXPECT_EQ(fixture.devices.device(input).rate, 44100);
}

TEST(MicrophonePermission, AnswersTheStateAndOpensTheSettingsSilently) {
  DeviceFixture fixture;
  RecordedCaptureEvents events;
  MicrophonePermission permission(fixture.devices, events);
  auto view = std::make_shared<platform::testing::RecordingWebView>();
  struct Case {
    platform::MicrophoneAccess access;
    std::string state;
  };
  for (const Case& c : {Case{platform::MicrophoneAccess::granted, "granted"},
                        Case{platform::MicrophoneAccess::denied, "denied"},
                        Case{platform::MicrophoneAccess::undetermined, "prompt"}}) {
    fixture.devices.access = c.access;
    events.clear();
    permission.handle("micPermission", "r1", view);
    EXPECT_EQ(events.withState(c.state).at(0),
              (json{{"event", "micPermission"}, {"id", "r1"}, {"state", c.state}}));
  }
  permission.handle("micPermission", "r2", {});
  EXPECT_EQ(events.toCurrent().at(0)["id"], "r2");

  events.clear();
  permission.handle("openMicSettings", "", view);
  EXPECT_EQ(events.size(), 0u);
  EXPECT_EQ(fixture.devices.soundSettingsOpened, 1);
}

}  // namespace
}  // namespace vesmiro::audio::testing

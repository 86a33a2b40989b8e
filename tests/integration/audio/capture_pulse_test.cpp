// The capture engine on a private PulseAudio daemon: a null sink's monitor is a true loopback,
// so what the engine plays comes back in what it records.

#include "audio/device_access.h"
#include "audio/native_capture.h"
#include "platform/linux/audio_engine_pulse.h"
#include "platform/linux/sound_file_sndfile.h"
#include "support/base64.h"
#include "support/pulse_daemon.h"
#include "support/temporary_folder.h"
#include "unit/audio/capture_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace vesmiro::audio::testing {
namespace {

using nlohmann::json;

std::string toneBurst(double seconds) {
  std::string bytes;
  auto frames = static_cast<int>(seconds * 48000);
  for (int i = 0; i < frames; ++i) {
    auto value = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>((static_cast<std::uint16_t>(value) >> 8) & 0xFF));
  }
  return support::base64Encode(bytes);
}

// A capture on a private sound server of either kind, its main thread played by the test.
class CaptureOnServer {
 protected:
  explicit CaptureOnServer(vesmiro::testing::SoundServer server) : daemon(server) {}

  void setUpCapture() {
    room = daemon.loadModule("module-null-sink",
                             "sink_name=room rate=48000 sink_properties=device.description=Raum");
    daemon.pactl({"set-default-sink", "room"});
    daemon.pactl({"set-default-source", "room.monitor"});
    system.emplace(mainQueue, daemon.server());
    access.emplace(system->devices(), [](std::chrono::milliseconds) {});
    capture = NativeCapture::create(
        CaptureDependencies{.engines = *system,
                            .devices = *access,
                            .soundFiles = soundFiles,
                            .events = events,
                            .mainQueue = mainQueue,
                            .runInBackground = [](std::function<void()> work) { work(); },
                            .log = log,
                            .webRoot = "/nonexistent",
                            .wallClock =
                                [] {
                                  return std::chrono::duration<double>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                      .count();
                                }});
  }
  void tearDownCapture() {
    if (capture) capture->stop(true, {});
    mainQueue.runUntilIdle();
    capture.reset();
    access.reset();
    system.reset();
  }
  bool waitFor(const std::string& state,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return mainQueue.runUntil([&] { return !events.withState(state).empty(); }, timeout);
  }
  // Runs the main queue until the level events say the recording holds `seconds`. A starved
  // PipeWire graph was seen to take ten seconds for the first half second of a remapped source.
  bool waitForRecorded(double seconds) {
    return mainQueue.runUntil(
        [&] {
          auto levels = events.withState("level");
          return !levels.empty() && levels.back()["seconds"].get<double>() >= seconds;
        },
        std::chrono::seconds(30));
  }
  // Lets the main queue run for `duration` while the audio flows.
  void pass(std::chrono::milliseconds duration) {
    mainQueue.runUntil([] { return false; }, duration);
  }
  RecordedCaptureEvents::Recording stop() {
    capture->stop(false, view);
    mainQueue.runUntilIdle();
    return events.recordings().back();
  }

  vesmiro::testing::PulseDaemon daemon;
  unsigned room = 0;
  platform::testing::ManualMainQueue mainQueue;
  std::optional<platform::linux_backend::PulseAudioSystem> system;
  std::optional<DeviceAccess> access;
  platform::linux_backend::SndfileSoundFiles soundFiles;
  platform::testing::RecordingSystemLog log;
  RecordedCaptureEvents events;
  std::shared_ptr<platform::testing::RecordingWebView> view =
      std::make_shared<platform::testing::RecordingWebView>();
  std::shared_ptr<NativeCapture> capture;
};

class CapturePulseTest : public ::testing::Test, protected CaptureOnServer {
 protected:
  CapturePulseTest() : CaptureOnServer(vesmiro::testing::SoundServer::pulseAudio) {}
  void SetUp() override { setUpCapture(); }
  void TearDown() override { tearDownCapture(); }
};

struct ToneOffsetCase {
  vesmiro::testing::SoundServer server;
  // Recorded through a remapped source in front of the monitor, as a channel of a
  // multi-channel interface is offered to programs; such a source reports its own timing.
  bool remapped;
  const char* name;
};

class CaptureToneOffsetTest : public ::testing::TestWithParam<ToneOffsetCase>,
                              protected CaptureOnServer {
 protected:
  CaptureToneOffsetTest() : CaptureOnServer(GetParam().server) {}
  void SetUp() override { setUpCapture(); }
  void TearDown() override { tearDownCapture(); }
};

// The output's own latency (tens of milliseconds here) lies between starting the player and
// hearing it; an offset that leaves it out comes back that much early. A source that reports
// itself running before it delivers, or leaves the monitored sink's latency out, puts the tone
// hundreds of milliseconds away from its offset, differently from run to run; so every case
// measures several times, each from a fresh start of the capture.
TEST_P(CaptureToneOffsetTest, AToneComesBackAtItsOffset) {
  std::string input = "Monitor of Raum";
  if (GetParam().remapped) {
    (void)daemon.loadModule("module-remap-source",
                            "master=room.monitor source_name=mic "
                            "source_properties=device.description=Messmikrofon");
    input = "Messmikrofon";
  }
  constexpr int kRuns = 3;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    events.clear();
    capture->start(input, false, /*warm=*/true, view);
    ASSERT_TRUE(waitFor("started")) << log.lines().size();
    EXPECT_EQ(events.withState("started")[0]["deviceMatched"], true);
    // A fresh monitor delivers its first data about two seconds after connecting; the page
    // plays its sweep once half a second has come in.
    ASSERT_TRUE(waitForRecorded(0.5));
    json playing;
    capture->play(
        bridge::decodePlaybackRequest(
            {{"kind", "pcm"}, {"left", toneBurst(0.3)}, {"right", "same"}}),
        [&playing](const CaptureEvent& event) { playing = bridge::captureEventJson(event); });
    ASSERT_EQ(playing["state"], "playing") << playing.dump();
    ASSERT_TRUE(waitFor("ended"));
    // The recording must reach past the tone, however far behind a busy server delivers it.
    ASSERT_TRUE(waitForRecorded(playing["offsetSeconds"].get<double>() + 0.6));
    auto done = stop();
    ASSERT_EQ(done.channels.size(), 2u);
    const auto& left = done.channels[0];
    std::size_t onset = 0;
    while (onset < left.size() && std::abs(left[onset]) < 0.05f) ++onset;
    ASSERT_LT(onset, left.size());
    double clock = playing["offsetSeconds"].get<double>();
    ASSERT_EQ(done.event["signals"].size(), 1u) << done.event.dump();
    const auto& located = done.event["signals"][0];
    EXPECT_EQ(located["clockOffsetSeconds"], clock);
    double offset = located["offsetSeconds"].get<double>();
    EXPECT_NEAR(static_cast<double>(onset) / 48000.0, offset, 0.005)
        << "tone at " << onset / 48000.0 << " s, clocks " << clock << " s, located " << located;
    // A loopback holds the signal as it was played, so the recording always finds it.
    EXPECT_EQ(located["offsetMethod"], "correlation");
    if (GetParam().server == vesmiro::testing::SoundServer::pulseAudio) {
      EXPECT_NEAR(static_cast<double>(onset) / 48000.0, clock, 0.005)
          << "PulseAudio's timing places the tone itself";
    }
  }
}

using vesmiro::testing::SoundServer;
INSTANTIATE_TEST_SUITE_P(
    BothServers, CaptureToneOffsetTest,
    ::testing::Values(ToneOffsetCase{SoundServer::pulseAudio, false, "PulseAudioMonitor"},
                      ToneOffsetCase{SoundServer::pulseAudio, true, "PulseAudioRemapped"},
                      ToneOffsetCase{SoundServer::pipeWire, false, "PipeWireMonitor"},
                      ToneOffsetCase{SoundServer::pipeWire, true, "PipeWireRemapped"}),
    [](const ::testing::TestParamInfo<ToneOffsetCase>& info) {
      return std::string(info.param.name);
    });

// A four-channel input is recorded as its first two channels: four tones of four levels are
// written into the sink's four channels, and only the two front levels come back.
TEST_F(CapturePulseTest, AFourChannelInputIsRecordedAsItsFirstTwoChannels) {
  (void)daemon.loadModule("module-null-sink",
                          "sink_name=quad rate=48000 channels=4 "
                          "channel_map=front-left,front-right,rear-left,rear-right "
                          "sink_properties=device.description=Vierkanal");
  capture->start("Monitor of Vierkanal", false, false, view);
  ASSERT_TRUE(waitFor("started"));
  EXPECT_EQ(events.withState("started")[0]["channels"], 2) << events.withState("started")[0];
  ASSERT_TRUE(waitFor("level"));

  const std::array<float, 4> levels = {0.4f, 0.2f, 0.1f, 0.05f};
  vesmiro::testing::TemporaryFolder folder;
  auto raw = folder.path() / "quad.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    for (int frame = 0; frame < 48000; ++frame)
      for (float level : levels) {
        float sample = level * static_cast<float>(std::sin(2 * M_PI * 1000 * frame / 48000.0));
        out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
      }
  }
  std::string command = "PULSE_SERVER='" + daemon.server() +
                        "' pacat --playback --device=quad --raw --format=float32le --rate=48000 "
                        "--channels=4 --channel-map=front-left,front-right,rear-left,rear-right '" +
                        raw.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  pass(std::chrono::milliseconds(300));
  auto done = stop();
  ASSERT_EQ(done.channels.size(), 2u);
  ASSERT_EQ(done.channels[0].size(), done.channels[1].size());
  for (std::size_t c = 0; c < 2; ++c) {
    float peak = 0;
    for (float sample : done.channels[c]) peak = std::max(peak, std::abs(sample));
    EXPECT_NEAR(peak, levels[c], 0.01f) << "channel " << c;
  }
}

TEST_F(CapturePulseTest, AnInputAtAnotherRateIsReportedUnsupported) {
  (void)daemon.loadModule("module-null-sink",
                          "sink_name=slow rate=44100 sink_properties=device.description=Langsam");
  capture->start("Monitor of Langsam", false, false, view);
  ASSERT_TRUE(waitFor("started"));
  json started = events.withState("started")[0];
  EXPECT_EQ(started["rateUnsupported"], true) << started.dump();
  EXPECT_EQ(started["rateBefore"], 44100);
  EXPECT_EQ(started["rateNow"], 44100);
  EXPECT_EQ(started["sampleRate"], 44100);
}

TEST_F(CapturePulseTest, UnloadingTheMicrophoneInterrupts) {
  auto spare = daemon.loadModule(
      "module-null-sink", "sink_name=spare rate=48000 sink_properties=device.description=Ersatz");
  capture->start("Monitor of Ersatz", false, false, view);
  ASSERT_TRUE(waitFor("started"));
  daemon.unloadModule(spare);
  ASSERT_TRUE(waitFor("interrupted"));
  EXPECT_NE(events.withState("interrupted")[0]["message"].get<std::string>().find(
                "Das Mikrofon ist nicht mehr der Eingang."),
            std::string::npos)
      << events.withState("interrupted")[0].dump();
}

TEST_F(CapturePulseTest, ANewDefaultSourceRestartsOnThePinnedMicrophone) {
  capture->start("Monitor of Raum", false, false, view);
  ASSERT_TRUE(waitFor("level"));
  (void)daemon.loadModule(
      "module-null-sink",
      "sink_name=headset rate=48000 sink_properties=device.description=Headset");
  daemon.pactl({"set-default-source", "headset.monitor"});
  ASSERT_TRUE(waitFor("restarted")) << json(events.states()).dump();
  pass(std::chrono::milliseconds(1500));
  EXPECT_TRUE(events.withState("interrupted").empty()) << events.withState("interrupted")[0].dump();
}

// What matters most runs on both servers: PipeWire is what most desktops have.
class CaptureOnBothServersTest : public ::testing::TestWithParam<vesmiro::testing::SoundServer>,
                                 protected CaptureOnServer {
 protected:
  CaptureOnBothServersTest() : CaptureOnServer(GetParam()) {}
  void SetUp() override { setUpCapture(); }
  void TearDown() override { tearDownCapture(); }
};

TEST_P(CaptureOnBothServersTest, OneSecondHoldsOneSecondOfSamples) {
  capture->start("", false, false, view);
  ASSERT_TRUE(waitFor("level"));
  auto firstLevel = events.withState("level")[0]["seconds"].get<double>();
  pass(std::chrono::milliseconds(1000));
  auto done = stop();
  ASSERT_EQ(done.channels.size(), 2u);
  double samples = static_cast<double>(done.channels[0].size()) - firstLevel * 48000;
  EXPECT_NEAR(samples, 48000, 2 * 2048 + 2048);
}

TEST_P(CaptureOnBothServersTest, InputLevelsAreClampedThroughTheServer) {
  daemon.pactl({"set-source-volume", "room.monitor", "50%"});
  EXPECT_FLOAT_EQ(
      bridge::inputLevelJson(access->set("Monitor of Raum", 1.7))["volume"].get<float>(), 1.0f);
  EXPECT_FLOAT_EQ(
      bridge::inputLevelJson(access->set("Monitor of Raum", -0.2))["volume"].get<float>(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Servers, CaptureOnBothServersTest,
                         ::testing::Values(vesmiro::testing::SoundServer::pulseAudio,
                                           vesmiro::testing::SoundServer::pipeWire),
                         [](const ::testing::TestParamInfo<vesmiro::testing::SoundServer>& info) {
                           return info.param == vesmiro::testing::SoundServer::pipeWire
                                      ? "PipeWire"
                                      : "PulseAudio";
                         });

}  // namespace
}  // namespace vesmiro::audio::testing

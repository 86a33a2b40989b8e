/*
 * Changes devices, rates and engine configuration under a running recording and checks whether the
 * page is told "restarted" or "interrupted". Each test begins with one second already recorded and
 * an empty event list, triggers one change and drains the main queue, where the reaction runs.
 * Losing the microphone, its rate, its data or the output interrupts; a change that leaves the
 * microphone usable restarts the input and goes on recording.
 */
#include "unit/audio/capture_fixture.h"

#include <gtest/gtest.h>

namespace vesmiro::audio::testing {
namespace {

// Shared opening of the messages about the input; each test appends its own reason after a space.
const std::string kPrefix =
    "Die Audio-Konfiguration hat sich w\u00E4hrend der Aufnahme ge\u00E4ndert (Ger\u00E4t oder "
    "Ausgabeweg).";

struct ConfigurationFixture : CaptureFixture {
  // The base is fully built by now, so the recording can start here. Asking for the microphone by
  // name ties the recording to it rather than to the default input. Clearing last drops "started"
  // and the levels, so tests see just what their change caused.
  ConfigurationFixture() {
    engines.inputSignal = [](std::uint32_t, std::int64_t) { return 0.25f; };
    start("UMIK-1");
    advance(1.0);
    events.clear();
  }
  // Keeps the two reactions in the order sent and leaves out levels and other events.
  [[nodiscard]] std::vector<std::string> changes() const {
    std::vector<std::string> found;
    for (const std::string& state : events.states())
      if (state == "restarted" || state == "interrupted") found.push_back(state);
    return found;
  }
};

TEST(ConfigurationChanges, ANewInputRateInterruptsWithBothRates) {
  ConfigurationFixture fixture;
  fixture.devices.changeRate(fixture.microphone, 44100);
  fixture.mainQueue.runUntilIdle();
  auto interrupted = fixture.events.withState("interrupted");
  ASSERT_EQ(interrupted.size(), 1u);
  EXPECT_EQ(interrupted[0]["message"],
            kPrefix + " Eingang jetzt 44100 Hz, 2 Kanal, vorher 48000 Hz.");
  // An interruption is a message to the page; the input engine is held until a stop.
  EXPECT_TRUE(fixture.capture->holdsInputEngine());
}

TEST(ConfigurationChanges, ANewDefaultInputKeepsTheMeasurementMicrophone) {
  ConfigurationFixture fixture;
  auto headset = fixture.devices.add({.name = "Headset", .inputChannels = 2, .outputChannels = 2});
  fixture.devices.setDefaultInput(headset);
  fixture.mainQueue.runUntilIdle();
  auto restarted = fixture.events.withState("restarted");
  ASSERT_EQ(restarted.size(), 1u);
  // The time recorded before the restart: 23 whole buffers of 2048 frames, about 0.981 s.
  EXPECT_NEAR(restarted[0]["seconds"].get<double>(), 23 * 2048 / 48000.0, 1e-9);
  fixture.advance(1.0);
  EXPECT_EQ(fixture.changes(), std::vector<std::string>{"restarted"});
  EXPECT_EQ(fixture.engines.lastInputEngine()->currentDevice(), fixture.microphone);
  // The pause of the restart is filled, and recording went on.
  auto done = fixture.stop();
  // Two seconds were advanced; up to one unfinished buffer may be missing at the end. Without the
  // filled pause the total could fall short.
  EXPECT_GE(done.channels[0].size(), 2u * 48000u - 2048u);
}

TEST(ConfigurationChanges, UnpluggingTheMicrophoneInterrupts) {
  ConfigurationFixture fixture;
  // Another input is present, so a restart would be possible, but a measurement must not go on
  // with a different microphone.
  fixture.devices.add({.name = "Eingebautes Mikrofon", .inputChannels = 2});
  fixture.devices.remove(fixture.microphone);
  fixture.mainQueue.runUntilIdle();
  auto interrupted = fixture.events.withState("interrupted");
  ASSERT_EQ(interrupted.size(), 1u);
  EXPECT_EQ(interrupted[0]["message"],
            kPrefix +
                " Das Mikrofon ist nicht mehr der Eingang. Bitte das Mikrofon pr\u00FCfen und "
                "erneut messen.");
}

TEST(ConfigurationChanges, ARestartWithoutDataInterruptsAfterTheCheck) {
  ConfigurationFixture fixture;
  fixture.engines.inputDelivers = false;
  fixture.engines.changeInputConfiguration();
  // The restart itself succeeds, so "restarted" comes first. The second event needs the delayed
  // check, 30 ms in the fixture, which is why the queue is run until both are there.
  ASSERT_TRUE(fixture.mainQueue.runUntil([&fixture] { return fixture.changes().size() == 2; }));
  EXPECT_EQ(fixture.changes(), (std::vector<std::string>{"restarted", "interrupted"}));
  EXPECT_EQ(fixture.events.withState("interrupted")[0]["message"],
            kPrefix + " Nach dem Neustart kommen keine Daten.");

  // With data flowing again the same check stays quiet.
  ConfigurationFixture flowing;
  flowing.engines.changeInputConfiguration();
  flowing.mainQueue.runUntilIdle();
  // Delivers buffers before the check is due, so it finds data.
  flowing.advance(0.1);
  // The condition is never met on purpose: the queue runs for the full 60 ms, twice the delay of
  // the check, so a late "interrupted" would be caught.
  flowing.mainQueue.runUntil([] { return false; }, std::chrono::milliseconds(60));
  EXPECT_EQ(flowing.changes(), std::vector<std::string>{"restarted"});
}

TEST(ConfigurationChanges, AFailedRestartInterruptsWithTheFallbackText) {
  ConfigurationFixture fixture;
  fixture.engines.failNextInputStart = "device busy";
  fixture.engines.changeInputConfiguration();
  fixture.mainQueue.runUntilIdle();
  EXPECT_EQ(fixture.events.withState("interrupted").at(0)["message"],
            kPrefix + " Der Neustart ist fehlgeschlagen.");
  EXPECT_EQ(fixture.log.lines().back(), "Vesmiro Audio: device busy");
}

TEST(ConfigurationChanges, ANewOutputInterruptsWhileRecordingGoesOn) {
  ConfigurationFixture fixture;
  // Playback comes first so that an output is in use when the default changes.
  ASSERT_EQ(fixture.play({{"kind", "tone"}})["state"], "playing");
  auto monitor = fixture.devices.add({.name = "Kopfh\u00F6rer", .outputChannels = 2});
  fixture.devices.setDefaultOutput(monitor);
  fixture.mainQueue.runUntilIdle();
  auto interrupted = fixture.events.withState("interrupted");
  ASSERT_EQ(interrupted.size(), 1u);
  EXPECT_EQ(interrupted[0]["message"],
            "Die Ausgabe hat sich w\u00E4hrend der Messung ge\u00E4ndert (Ger\u00E4t oder "
            "Abtastrate). Bitte erneut messen.");
  fixture.advance(1.0);
  // The input is untouched by the output change, so both seconds are there, less one unfinished
  // buffer at most.
  EXPECT_GE(fixture.stop().channels[0].size(), 2u * 48000u - 2048u);
}

TEST(ConfigurationChanges, NothingIsReportedAfterTheStop) {
  ConfigurationFixture fixture;
  // The "done" event is cleared as well, so a size of 0 means the rate change caused no event of
  // any kind.
  fixture.stop();
  fixture.events.clear();
  fixture.devices.changeRate(fixture.microphone, 44100);
  fixture.mainQueue.runUntilIdle();
  EXPECT_EQ(fixture.events.size(), 0u);
}

}  // namespace
}  // namespace vesmiro::audio::testing

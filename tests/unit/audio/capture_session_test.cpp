/*
 * Drives recordings from start to stop and checks the events and samples the page would get. Most
 * tests set an input signal or a fault on the simulated engine, start, advance the time and
 * compare the result with numbers worked out from 48 kHz and buffers of 2048 frames. Tests that
 * need their own background runner or wall clock build a second NativeCapture on the fixture's
 * parts. Faults and device changes have to be set before the step they should affect.
 */
#include "unit/audio/capture_fixture.h"

#include "audio/stream_chunk.h"
#include "support/base64.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesmiro::audio::testing {
namespace {

// The page still gets a "done" event to finish on, with rate 0 and no channels.
TEST(CaptureSession, StopWithoutStartDeliversAnEmptyRecording) {
  CaptureFixture fixture;
  auto done = fixture.stop();
  EXPECT_EQ(done.event["state"], "done");
  EXPECT_EQ(done.event["sampleRate"], 0);
  EXPECT_EQ(done.event["data"], "");
  EXPECT_TRUE(done.channels.empty());
}

TEST(CaptureSession, StartReportsTheInputAndTheOutput) {
  CaptureFixture fixture;
  fixture.start();
  auto started = fixture.events.withState("started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["sampleRate"], 48000);
  EXPECT_EQ(started[0]["device"], "UMIK-1 Messmikrofon");
  EXPECT_EQ(started[0]["channels"], 2);
  // The key appears just when a device was asked for by name; the next test covers both of its
  // values.
  EXPECT_FALSE(started[0].contains("deviceMatched"));
  EXPECT_EQ(started[0]["rateBefore"], 48000);
  EXPECT_EQ(started[0]["rateNow"], 48000);
  EXPECT_EQ(started[0]["output"], "Lautsprecher");
  EXPECT_EQ(started[0]["outputType"], "usb");
  EXPECT_EQ(started[0]["outputRate"], 48000);
  EXPECT_TRUE(fixture.capture->holdsInputEngine());
}

TEST(CaptureSession, DeviceNamesChooseTheInputOrFallBackToTheDefault) {
  struct Case {
    std::string requested;
    bool matched;
    std::string label;
  };
  // A match ignores case and works both ways: the request may be part of the device name or
  // contain it. "Lautsprecher" exists but has no input, so it falls back like an unknown name.
  // After a match the event carries the requested text, after a fallback the name of the device in
  // use.
  for (const Case& c : {Case{"umik-1", true, "umik-1"},
                        Case{"Das UMIK-1 Messmikrofon hier", true, "Das UMIK-1 Messmikrofon hier"},
                        Case{"Headset", false, "UMIK-1 Messmikrofon"},
                        Case{"Lautsprecher", false, "UMIK-1 Messmikrofon"}}) {
    CaptureFixture fixture;
    fixture.start(c.requested);
    auto started = fixture.events.withState("started");
    ASSERT_EQ(started.size(), 1u) << c.requested;
    EXPECT_EQ(started[0]["deviceMatched"], c.matched) << c.requested;
    EXPECT_EQ(started[0]["device"], c.label) << c.requested;
  }
}

TEST(CaptureSession, RecordsWhatTheMicrophoneHearsAndDiscardDropsIt) {
  CaptureFixture fixture;
  // A ramp that repeats every 100 frames, twice as steep in channel 1, so swapped channels or
  // shifted frames would show.
  fixture.engines.inputSignal = [](std::uint32_t channel, std::int64_t frame) {
    return static_cast<float>(channel + 1) * 0.001f * static_cast<float>(frame % 100);
  };
  fixture.start();
  fixture.advance(1.0);
  auto done = fixture.stop();
  ASSERT_EQ(done.channels.size(), 2u);
  EXPECT_EQ(done.event["sampleRate"], 48000);
  // Whole buffers only: 23 of 2048 frames fit into the first second.
  ASSERT_EQ(done.channels[0].size(), 23u * 2048u);
  // Frame 150 is step 50 of the ramp: 1 * 0.001 * 50 = 0.05 in channel 0 and twice that in channel
  // 1.
  EXPECT_FLOAT_EQ(done.channels[0][150], 0.05f);
  EXPECT_FLOAT_EQ(done.channels[1][150], 0.1f);
  EXPECT_FALSE(fixture.capture->holdsInputEngine());

  // Records again on the same engine, which also shows that a stop leaves it ready for a new
  // start.
  fixture.start();
  fixture.advance(1.0);
  auto discarded = fixture.stop(/*discard=*/true);
  EXPECT_EQ(discarded.event["data"], "");
  EXPECT_TRUE(discarded.channels.empty());
}

TEST(CaptureSession, AFourChannelInterfaceRecordsTwo) {
  CaptureFixture fixture(4);
  fixture.start();
  EXPECT_EQ(fixture.events.withState("started")[0]["channels"], 2);
  fixture.advance(0.5);
  EXPECT_EQ(fixture.stop().channels.size(), 2u);
}

TEST(CaptureSession, ANewStartEndsTheRunningRecordingSilently) {
  CaptureFixture fixture;
  fixture.start();
  fixture.advance(0.5);
  // No stop in between: the first recording is closed with a "done" event that carries no samples,
  // and the second start is reported as usual.
  fixture.start();
  auto recordings = fixture.events.recordings();
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_TRUE(recordings[0].channels.empty());
  EXPECT_EQ(fixture.events.withState("started").size(), 2u);
}

TEST(CaptureSession, StartFailuresAreReportedInGerman) {
  {
    CaptureFixture fixture;
    fixture.devices.access = platform::MicrophoneAccess::denied;
    fixture.start();
    auto errors = fixture.events.withState("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["reason"], "permission");
    EXPECT_TRUE(errors[0]["message"].get<std::string>().starts_with("Vesmiro darf das Mikrofon"));
  }
  {
    CaptureFixture fixture;
    // Removes the one input the fixture has, so there is no default to fall back to.
    fixture.devices.remove(fixture.microphone);
    fixture.start();
    EXPECT_EQ(fixture.events.withState("error").at(0)["message"], "Kein Audioeingang.");
    EXPECT_FALSE(fixture.capture->holdsInputEngine());
  }
  {
    CaptureFixture fixture;
    fixture.engines.failNextInputStart = "stream refused";
    fixture.start();
    EXPECT_EQ(fixture.events.withState("error").at(0)["message"],
              "Die Aufnahme lie\u00DF sich nicht starten.");
    // The engine's own text goes to the log, while the page gets a fixed German sentence.
    EXPECT_EQ(fixture.log.lines(), std::vector<std::string>{"Vesmiro Audio: stream refused"});
    EXPECT_FALSE(fixture.capture->holdsInputEngine());
  }
  {
    CaptureFixture fixture;
    fixture.engines.failNextOutputStart = "sink busy";
    // A warm start also opens the output. Its failure is reported as "warmFail" and doesn't stop
    // the recording, so "started" still arrives.
    fixture.start("", false, /*warm=*/true);
    EXPECT_EQ(fixture.events.withState("warmFail").at(0)["message"],
              "Die Ausgabe lie\u00DF sich nicht \u00F6ffnen.");
    EXPECT_EQ(fixture.events.withState("started").size(), 1u);
  }
}

TEST(CaptureSession, AnAbandonedStartDoesNotBuildAnEngine) {
  CaptureFixture fixture;
  // Holds the background work back so that the test decides when it runs. The fixture's own
  // capture would run it inside start(), leaving no room for a stop in between.
  std::function<void()> alignment;
  auto capture = NativeCapture::create(CaptureDependencies{
      .engines = fixture.engines,
      .devices = fixture.access,
      .soundFiles = fixture.soundFiles,
      .events = fixture.events,
      .mainQueue = fixture.mainQueue,
      .runInBackground = [&alignment](std::function<void()> work) { alignment = std::move(work); },
      .log = fixture.log,
      .webRoot = fixture.webRoot,
      .wallClock = [] { return kSimulatedEpoch; }});
  capture->start("", false, false, fixture.view);
  capture->stop(false, fixture.view);
  // The work finishes after the stop. It must notice that its start is no longer wanted, or the
  // microphone would stay open with no recording to end it.
  alignment();
  fixture.mainQueue.runUntilIdle();
  EXPECT_FALSE(capture->holdsInputEngine());
  EXPECT_TRUE(fixture.events.withState("started").empty());
}

TEST(CaptureSession, TheLimitEndsTheInputOnceAndKeepsTheSamples) {
  // A slow mono microphone keeps ten minutes of samples small.
  CaptureFixture fixture(1);
  // Set before the start, which reads the rate. 600 s * 8000 Hz makes 4.8 million samples, a
  // twelfth of what 48 kHz stereo would need.
  fixture.devices.device(fixture.microphone).rate = 8000;
  fixture.start();
  fixture.advance(605.0);
  EXPECT_EQ(fixture.events.withState("limit").size(), 1u);
  EXPECT_EQ(fixture.events.withState("limit")[0]["seconds"], 600);
  auto states = fixture.events.states();
  auto limit = std::find(states.begin(), states.end(), "limit");
  // Counts from the limit event onward: levels before it are expected, later ones would mean that
  // input is still being processed.
  EXPECT_EQ(std::count(limit, states.end(), "level"), 0);
  fixture.advance(5.0);
  auto done = fixture.stop();
  ASSERT_EQ(done.channels.size(), 1u);
  // The buffer that crossed 600 s is kept whole; nothing after it.
  EXPECT_GE(done.channels[0].size(), 600u * 8000u);
  // One buffer of 2048 frames at most may lie beyond 4,800,000 samples, although the clock ran for
  // 610 s.
  EXPECT_LT(done.channels[0].size(), 600u * 8000u + 2048u);
}

TEST(CaptureSession, StallsAreFilledWithAtMostFiveSecondsOfSilence) {
  struct Case {
    double stall;
    std::size_t zeros;
  };
  // 20 ms * 48 frames per ms gives 960 zeros. 7 s would give 336,000 but is capped at 5 s, or
  // 240,000. 4 ms is too short to count as a gap, so nothing is inserted.
  for (const Case& c : {Case{0.020, 960}, Case{7.0, 240000}, Case{0.004, 0}}) {
    CaptureFixture fixture;
    // The signal has no zeros of its own, so every zero counted below is padding.
    fixture.engines.inputSignal = [](std::uint32_t, std::int64_t) { return 0.5f; };
    fixture.start();
    fixture.advance(0.2);
    fixture.engines.stallInput(c.stall);
    fixture.advance(c.stall + 0.2);
    auto done = fixture.stop();
    auto zeros = std::count(done.channels[1].begin(), done.channels[1].end(), 0.0f);
    EXPECT_NEAR(static_cast<double>(zeros), static_cast<double>(c.zeros), 1.0) << c.stall;
    // Both channels must be padded alike, or they would drift apart from the gap on.
    EXPECT_EQ(done.channels[0].size(), done.channels[1].size()) << c.stall;
  }
}

// An engine that knows no frame was lost vouches for its buffers: a jump in its clock estimate
// (a monitor whose sink changed latency) is no gap, while the same jump without that word is.
TEST(CaptureSession, AContiguousBufferIsNeverPaddedWhateverItsHostTime) {
  for (bool contiguous : {true, false}) {
    CaptureFixture fixture;
    fixture.start();
    std::vector<float> ones(kTapFrames, 1.0f);
    const float* channels[2] = {ones.data(), ones.data()};
    platform::AudioBufferView buffer{.channels = channels, .frameLength = kTapFrames};
    const std::uint64_t jump = 18'600'000;  // 18.6 ms in nanoseconds
    // Host times of the simulation are nanoseconds.
    auto step = static_cast<std::uint64_t>(std::llround(kTapFrames / 48000.0 * 1e9));
    // Buffers are handed over directly, without advancing the engines, so their host times are the
    // sole source of a gap.
    fixture.capture->handleInputBuffer(buffer, {.hostTime = 1'000'000'000, .valid = true});
    fixture.capture->handleInputBuffer(
        buffer, {.hostTime = 1'000'000'000 + step + jump, .valid = true, .contiguous = contiguous});
    auto done = fixture.stop();
    auto zeros = std::count(done.channels[0].begin(), done.channels[0].end(), 0.0f);
    // 18.6 ms * 48 frames per ms is 892.8; the padding is a whole number of frames, hence the
    // tolerance of 1.
    EXPECT_NEAR(static_cast<double>(zeros), contiguous ? 0.0 : 892.8, 1.0) << contiguous;
  }
}

TEST(CaptureSession, StreamingSendsRoundedSixteenBitChunks) {
  CaptureFixture fixture;
  // Sample values that show rounding half away from zero and clamping at both ends.
  const std::vector<float> pattern = {1.0f, -1.0f, 1.5f / 32768, -1.5f / 32768, 2.0f, 0.25f};
  fixture.engines.inputSignal = [&pattern](std::uint32_t, std::int64_t frame) {
    return pattern[static_cast<std::size_t>(frame) % pattern.size()];
  };
  fixture.start("", /*stream=*/true);
  fixture.advance(0.3);  // 7 buffers: 14336 samples, 3 whole chunks
  auto chunks = fixture.events.withState("chunk");
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0]["start"], 0);
  // Counted in samples, not bytes: the third chunk starts at 2 * 4096.
  EXPECT_EQ(chunks[2]["start"], 8192);
  auto bytes = support::base64Decode(chunks[1]["data"].get<std::string>());
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 8192u);
  // Samples are little-endian, low byte first. The cast to 16 bits restores the sign, so 0x8000
  // reads as -32768.
  auto sample = [&bytes](std::size_t i) {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>((*bytes)[2 * i]) |
                                     static_cast<std::uint8_t>((*bytes)[2 * i + 1]) << 8);
  };
  // Chunk 1 starts at sample 4096, which is 4 in the pattern's cycle of 6.
  const std::vector<std::int16_t> expected = {32767, 8192, 32767, -32768, 2, -2};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(sample(i), expected[i]) << i;
}

TEST(CaptureSession, LevelsArePacedAndCarryAtMostHalfASecondOfPreview) {
  CaptureFixture fixture;
  fixture.engines.inputSignal = [](std::uint32_t, std::int64_t) { return 0.5f; };
  fixture.start();
  fixture.advance(2.0);
  auto levels = fixture.events.withState("level");
  // One per 0.1 s at most: buffers of 42.7 ms give one every third buffer.
  ASSERT_GE(levels.size(), 14u);
  EXPECT_LE(levels.size(), 20u);
  // Peak and RMS of a constant signal are the same, here about -6.02 dBFS.
  EXPECT_NEAR(levels[0]["peakDbfs"].get<double>(), 20 * std::log10(0.5), 1e-6);
  EXPECT_NEAR(levels[0]["rmsDbfs"].get<double>(), 20 * std::log10(0.5), 1e-6);
  std::size_t previewed = 0;
  for (const auto& level : levels) {
    auto live = support::base64Decode(level["live"].get<std::string>());
    ASSERT_TRUE(live);
    // Four bytes per sample; 24,000 samples are half a second at 48 kHz.
    EXPECT_LE(live->size() / 4, 24000u);
    previewed += live->size() / 4;
    EXPECT_EQ(level["liveRate"], 48000);
  }
  // Paced previews pass on every sample up to the last level event.
  EXPECT_NEAR(levels.back()["seconds"].get<double>() * 48000, static_cast<double>(previewed), 0.5);

  // A page that was not served for a while gets only the last half second.
  fixture.engines.advance(0.0);
  CaptureFixture slow;
  // This clock stands still until the test moves it, so level events can be held back while audio
  // keeps arriving.
  double wall = kSimulatedEpoch;
  auto capture = NativeCapture::create(
      CaptureDependencies{.engines = slow.engines,
                          .devices = slow.access,
                          .soundFiles = slow.soundFiles,
                          .events = slow.events,
                          .mainQueue = slow.mainQueue,
                          .runInBackground = [](std::function<void()> work) { work(); },
                          .log = slow.log,
                          .webRoot = slow.webRoot,
                          .wallClock = [&wall] { return wall; }});
  capture->start("", false, false, slow.view);
  slow.mainQueue.runUntilIdle();
  slow.engines.advance(0.05);
  // Two seconds of audio arrive while the wall clock stands still, so no level is due. Moving it
  // by 1 s then lets the next buffer send the second level. By then 48 buffers, or 98,304 samples,
  // have come in since the first level, and the preview keeps the last 24,000.
  slow.engines.advance(2.0);
  wall += 1.0;
  slow.engines.advance(0.05);
  slow.mainQueue.runUntilIdle();
  auto slowLevels = slow.events.withState("level");
  ASSERT_EQ(slowLevels.size(), 2u);
  EXPECT_EQ(support::base64Decode(slowLevels[1]["live"].get<std::string>())->size() / 4, 24000u);
}

TEST(CaptureSession, PcmChunkSamplesRoundHalfAwayFromZeroAndClamp) {
  struct Case {
    float sample;
    std::int16_t expected;
  };
  // 1.0 scales to 32768, one past the 16-bit range, and is clamped; -1.0 fits exactly. NaN needs
  // its own answer because converting it to an integer is undefined in C++.
  for (const Case& c : {Case{0.5f / 32768, 1}, Case{-0.5f / 32768, -1}, Case{0.49f / 32768, 0},
                        Case{1.0f, 32767}, Case{-1.0f, -32768}, Case{-3.0f, -32768}, Case{NAN, 0}})
    EXPECT_EQ(toPcm16(c.sample), c.expected) << c.sample;
}

}  // namespace
}  // namespace vesmiro::audio::testing

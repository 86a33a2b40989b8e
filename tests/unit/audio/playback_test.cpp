#include "unit/audio/capture_fixture.h"

#include "support/base64.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace vesmiro::audio::testing {
namespace {

using nlohmann::json;

std::string pcm16(std::initializer_list<std::int16_t> samples) {
  std::string bytes;
  for (std::int16_t sample : samples) {
    bytes.push_back(static_cast<char>(sample & 0xFF));
    bytes.push_back(static_cast<char>((static_cast<std::uint16_t>(sample) >> 8) & 0xFF));
  }
  return support::base64Encode(bytes);
}

// A 16-bit PCM wave file, as a test track for kind "file".
std::string waveFile(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                     std::int16_t value) {
  std::string out;
  auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&out](std::uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
  };
  std::uint32_t data = frames * channels * 2;
  out += "RIFF";
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(channels * 2);
  u16(16);
  out += "data";
  u32(data);
  for (std::uint32_t i = 0; i < frames * channels; ++i) u16(static_cast<std::uint16_t>(value));
  return out;
}

// The folder must exist before the capture engine takes its path, so it is the first base.
struct WebFolder {
  vesmiro::testing::TemporaryFolder web;
};

struct PlaybackFixture : WebFolder, CaptureFixture {
  PlaybackFixture() : CaptureFixture(2, web.path()) { start(); }
  std::shared_ptr<platform::testing::SimulatedPlayer> player() {
    return engines.lastOutputEngine()->players.back();
  }
};

// Signals play to the output the page chose, to the device behind an installed room
// correction unless the measurement checks the correction, and to the default output when the
// chosen one is gone; "playing" says which and whether the correction was passed by.
TEST(Playback, SignalsPlayToTheChosenOutputAndPassAnInstalledCorrectionBy) {
  struct Case {
    const char* what;
    std::string chosen;
    bool correctionInstalled;
    bool throughCorrection;
    std::string expectedOutput;
    bool bypassed;
  };
  const Case cases[] = {
      {"the default", "", false, false, "Lautsprecher", false},
      {"a chosen output", "Kopfhörer", false, false, "Kopfhörer", false},
      {"an output that is gone", "Verschwunden", false, false, "Lautsprecher", false},
      {"past the correction", "", true, false, "Kopfhörer", true},
      {"through the correction to check it", "", true, true, "Raumkorrektur", false},
  };
  for (const auto& c : cases) {
    CaptureFixture fixture;
    auto headphones =
        fixture.devices.add({.name = "Kopfhörer", .outputChannels = 2, .rate = 48000});
    auto corrected =
        fixture.devices.add({.name = "Raumkorrektur", .outputChannels = 2, .rate = 48000});
    if (c.correctionInstalled) {
      fixture.devices.setDefaultOutput(corrected);
      fixture.correction.current.installed = true;
      fixture.correction.behind = "Kopfhörer";
    }
    fixture.capture->chooseOutput(c.chosen, c.throughCorrection);
    fixture.start("", false, /*warm=*/true);
    fixture.advance(0.2);
    json answer = fixture.play({{"kind", "tone"}});
    EXPECT_EQ(answer["state"], "playing") << c.what;
    EXPECT_EQ(answer["output"], c.expectedOutput) << c.what;
    EXPECT_EQ(answer["bypassedCorrection"], c.bypassed) << c.what;
    auto engine = fixture.engines.lastOutputEngine();
    ASSERT_TRUE(engine) << c.what;
    platform::AudioDeviceId expected = c.expectedOutput == "Kopfhörer"       ? headphones
                                       : c.expectedOutput == "Raumkorrektur" ? corrected
                                                                             : fixture.speakers;
    EXPECT_EQ(engine->currentDevice(), expected) << c.what;
  }
}

TEST(Playback, PlayingNeedsARunningRecording) {
  CaptureFixture fixture;
  EXPECT_EQ(fixture.play({{"kind", "tone"}})["message"],
            "Keine laufende Aufnahme f\u00FCr die Wiedergabe.");
}

TEST(Playback, ABareToneIsACentredLoopingSineAfterAShortRamp) {
  PlaybackFixture fixture;
  fixture.advance(0.5);
  json answer = fixture.play({{"kind", "tone"}});
  EXPECT_EQ(answer["state"], "playing");
  EXPECT_EQ(answer["loop"], true);
  EXPECT_DOUBLE_EQ(answer["seconds"].get<double>(), 1.0);
  // Eleven buffers are recorded, but the output, started now, plays its first frame at 0.5 s,
  // so the signal lands at 0.5 s of the recording, not at the recorded length.
  EXPECT_NEAR(answer["offsetSeconds"].get<double>(), 0.5, 1e-6);

  auto player = fixture.player();
  ASSERT_EQ(player->history.size(), 2u);
  const auto& ramp = *player->history[0].buffer;
  const auto& tone = *player->history[1].buffer;
  EXPECT_FALSE(player->history[0].loop);
  EXPECT_TRUE(player->history[1].loop);
  EXPECT_FALSE(player->history[1].wantsCompletion);
  const double gain = 0.1 * std::cos(std::numbers::pi / 4);
  EXPECT_NEAR(gain, 0.1 * 0.7071, 1e-5);
  for (std::size_t i : {12u, 100u, 47999u}) {
    double sine = std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 48000);
    EXPECT_NEAR(tone.channels[0][i], sine * gain, 1e-6) << i;
    EXPECT_NEAR(tone.channels[1][i], sine * gain, 1e-6) << i;
  }
  // 30 ms at 48 kHz: frame 720 is the first at full level.
  EXPECT_NEAR(ramp.channels[0][12], tone.channels[0][12] * 12 / 1440.0, 1e-7);
  EXPECT_NEAR(ramp.channels[0][1440], tone.channels[0][1440], 1e-7);
  EXPECT_EQ(fixture.engines.lastOutputEngine()->mainVolume, 1.0f);
}

TEST(Playback, PanPutsTheToneOnOneSide) {
  struct Case {
    double pan;
    bool left;
    bool right;
  };
  for (const Case& c : {Case{-1, true, false}, Case{1, false, true}, Case{-5, true, false}}) {
    PlaybackFixture fixture;
    fixture.play({{"kind", "tone"}, {"pan", c.pan}});
    const auto& tone = *fixture.player()->history[1].buffer;
    EXPECT_EQ(std::abs(tone.channels[0][12]) > 1e-4, c.left) << c.pan;
    EXPECT_EQ(std::abs(tone.channels[1][12]) > 1e-4, c.right) << c.pan;
  }
}

TEST(Playback, PcmSignalsAreDecodedOrRefused) {
  struct Case {
    json request;
    std::string error;
    std::vector<float> left;
    std::vector<float> right;
  };
  const std::vector<Case> cases = {
      {{{"kind", "pcm"}, {"left", pcm16({16384, -32768})}, {"right", "same"}},
       "",
       {0.5f, -1.0f},
       {0.5f, -1.0f}},
      {{{"kind", "pcm"}, {"left", support::base64Encode(std::string("\x00\x40\x7F", 3))}},
       "",
       {0.5f},
       {0.0f}},
      {{{"kind", "pcm"}, {"left", pcm16({1})}, {"right", pcm16({2, 3})}},
       "",
       {1 / 32768.0f, 0.0f},
       {2 / 32768.0f, 3 / 32768.0f}},
      {{{"kind", "pcm"}, {"left", "@@@@"}}, "PCM-Daten nicht lesbar.", {}, {}},
      {{{"kind", "pcm"}, {"right", "AAA"}}, "PCM-Daten nicht lesbar.", {}, {}},
      {{{"kind", "pcm"}}, "Signal leer oder Format ung\u00FCltig.", {}, {}},
      {{{"kind", "pcm"}, {"left", pcm16({1})}, {"sampleRate", 0}},
       "Signal leer oder Format ung\u00FCltig.",
       {},
       {}},
      {{{"kind", "chirp"}}, "Unbekannte Wiedergabeart.", {}, {}},
  };
  for (const Case& c : cases) {
    PlaybackFixture fixture;
    json answer = fixture.play(c.request);
    if (!c.error.empty()) {
      EXPECT_EQ(answer["message"], c.error) << c.request.dump();
      continue;
    }
    ASSERT_EQ(answer["state"], "playing") << c.request.dump();
    EXPECT_EQ(answer["loop"], false);
    const auto& buffer = *fixture.player()->history.back().buffer;
    EXPECT_EQ(buffer.channels[0], c.left) << c.request.dump();
    EXPECT_EQ(buffer.channels[1], c.right) << c.request.dump();
  }
}

TEST(Playback, FilesComeOnlyFromTheWebFolder) {
  PlaybackFixture fixture;
  fixture.web.write("signale/sweep.wav", waveFile(48000, 1, 4800, 8192));
  fixture.web.write("stereo.wav", waveFile(44100, 2, 441, -8192));
  std::filesystem::create_directories(fixture.web.path() / "a");

  json answer = fixture.play({{"kind", "file"}, {"path", "signale/sweep.wav"}, {"gain", 20}});
  ASSERT_EQ(answer["state"], "playing");
  EXPECT_DOUBLE_EQ(answer["seconds"].get<double>(), 0.1);
  const auto& sweep = *fixture.player()->history.back().buffer;
  EXPECT_FLOAT_EQ(sweep.channels[0][0], 0.25f * 16);
  EXPECT_FLOAT_EQ(sweep.channels[1][0], 0.25f * 16);

  answer = fixture.play(
      {{"kind", "file"}, {"path", "/stereo.wav"}, {"channel", "left"}, {"seconds", 0.005}});
  ASSERT_EQ(answer["state"], "playing");
  const auto& stereo = *fixture.player()->history.back().buffer;
  EXPECT_EQ(stereo.sampleRate, 44100);
  EXPECT_EQ(stereo.frameLength(), 220u);
  EXPECT_FLOAT_EQ(stereo.channels[0][0], -0.25f);
  EXPECT_FLOAT_EQ(stereo.channels[1][0], 0.0f);

  answer = fixture.play({{"kind", "file"}, {"path", "stereo.wav"}, {"seconds", 5000}});
  EXPECT_EQ(fixture.player()->history.back().buffer->frameLength(), 441u);

  for (const char* path : {"a/../stereo.wav", "fehlt.wav", "", "a"})
    EXPECT_EQ(fixture.play({{"kind", "file"}, {"path", path}})["message"], "Titel nicht im Paket.")
        << path;
  EXPECT_EQ(fixture.log.lines().front(), "Vesmiro Audio: Titel fehlt a/../stereo.wav");

  fixture.web.write("kaputt.wav", "RIFF but no wave");
  EXPECT_EQ(fixture.play({{"kind", "file"}, {"path", "kaputt.wav"}})["message"],
            "Das Signal lie\u00DF sich nicht abspielen.");
}

TEST(Playback, TheFileDurationIsCappedAtAnHour) {
  // At one frame per second a small file lasts longer than the cap.
  PlaybackFixture fixture;
  fixture.web.write("lang.wav", waveFile(1, 1, 5000, 100));
  struct Case {
    json seconds;
    double played;
  };
  for (const Case& c : {Case{5000, 3600}, Case{-1, 5000}, Case{nullptr, 5000}, Case{12.5, 12}}) {
    json request = {{"kind", "file"}, {"path", "lang.wav"}};
    if (!c.seconds.is_null()) request["seconds"] = c.seconds;
    EXPECT_DOUBLE_EQ(fixture.play(request)["seconds"].get<double>(), c.played) << c.seconds;
  }
}

TEST(Playback, OneShotSignalsReportTheirEndOnceLoopingOnesNever) {
  PlaybackFixture fixture;
  fixture.play({{"kind", "pcm"}, {"left", pcm16({1, 2, 3, 4})}});
  fixture.advance(1.0);
  EXPECT_EQ(fixture.events.withState("ended").size(), 1u);
  fixture.advance(1.0);
  EXPECT_EQ(fixture.events.withState("ended").size(), 1u);

  fixture.play({{"kind", "pcm"}, {"left", pcm16({1, 2, 3, 4})}, {"loop", true}});
  fixture.advance(1.0);
  EXPECT_EQ(fixture.events.withState("ended").size(), 1u);

  // A signal cut off by the next one never reports its end.
  fixture.play({{"kind", "pcm"}, {"left", std::string(400000, 'A')}});
  fixture.play({{"kind", "tone"}});
  fixture.advance(5.0);
  EXPECT_EQ(fixture.events.withState("ended").size(), 1u);
}

// A looped tone or noise is looked for in the recording by its beginning, as sweeps are. Here
// the microphone hears everything 130 ms after where the clocks put it, as a remapped monitor
// did when a clock had no estimate yet, and each signal follows a louder tone, which sounds the
// same as a tone a period later; each must be found within a period of where it begins.
TEST(Playback, LoopedSignalsAreFoundWhereTheRecordingHoldsThem) {
  constexpr std::int64_t kClocksEarly = 6230;
  constexpr std::int64_t kTonePeriod = 48;
  for (const char* type : {"sine", "noise"}) {
    SCOPED_TRACE(type);
    PlaybackFixture fixture;
    std::vector<float> heard(3 * 48000);
    std::mt19937 random(5);
    std::normal_distribution<float> hiss(0.0f, 1e-3f);
    for (float& sample : heard) sample = hiss(random);
    fixture.engines.inputSignal = [&heard](std::uint32_t, std::int64_t frame) {
      return frame < std::ssize(heard) ? heard[static_cast<std::size_t>(frame)] : 0.0f;
    };
    // Plays `request` and lays what the player plays (the faded copy, then the loop) into what
    // the microphone hears from 130 ms after the clocks' place on; answers that frame.
    auto playHeard = [&](const json& request) {
      json playing = fixture.play(request);
      EXPECT_EQ(playing["loop"], true);
      auto at = std::llround(playing["offsetSeconds"].get<double>() * 48000) + kClocksEarly;
      const auto& history = fixture.player()->history;
      const auto& faded = history.at(0).buffer->channels[0];
      const auto& loop = history.at(1).buffer->channels[0];
      for (auto n = static_cast<std::size_t>(at); n < heard.size(); ++n) {
        std::size_t i = n - static_cast<std::size_t>(at);
        heard[n] = i < faded.size() ? faded[i] : loop[(i - faded.size()) % loop.size()];
      }
      return at;
    };
    fixture.advance(0.5);
    std::int64_t louder = playHeard({{"kind", "tone"}, {"amplitude", 0.4}});
    fixture.advance(0.5);
    std::int64_t looked = playHeard({{"kind", "tone"}, {"type", type}, {"amplitude", 0.1}});
    fixture.advance(1.0);

    json done = fixture.stop().event;
    ASSERT_EQ(done["signals"].size(), 2u) << done.dump();
    for (auto [index, at] : {std::pair{0, louder}, std::pair{1, looked}}) {
      const json& signal = done["signals"][index];
      EXPECT_EQ(signal["loop"], true);
      EXPECT_EQ(signal["offsetMethod"], "correlation") << signal.dump();
      double found = signal["offsetSeconds"].get<double>() * 48000;
      double clocks = signal["clockOffsetSeconds"].get<double>() * 48000;
      EXPECT_NEAR(found, static_cast<double>(at), kTonePeriod) << signal.dump();
      EXPECT_NEAR(clocks, static_cast<double>(at - kClocksEarly), 1.0) << signal.dump();
    }
  }
}

TEST(Playback, FadeAnswersAtOnceWithoutAPlayerAndAfterTenStepsWithOne) {
  PlaybackFixture fixture;
  fixture.capture->fade(fixture.view);
  EXPECT_EQ(fixture.events.withState("faded").size(), 1u);

  fixture.play({{"kind", "tone"}});
  auto begun = std::chrono::steady_clock::now();
  fixture.capture->fade(fixture.view);
  EXPECT_EQ(fixture.events.withState("faded").size(), 1u);
  ASSERT_TRUE(fixture.mainQueue.runUntil(
      [&fixture] { return fixture.events.withState("faded").size() == 2; }));
  auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(took, std::chrono::milliseconds(100));
  EXPECT_EQ(fixture.player()->volume(), 0.0f);
  EXPECT_FALSE(fixture.player()->isPlaying());
}

}  // namespace
}  // namespace vesmiro::audio::testing

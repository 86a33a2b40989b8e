// Sweep measurements by the page's own code in the real program, through a private sound
// server (PulseAudio, or PipeWire with its pulse server): what the program plays into the null
// sink "room" comes back from its monitor.

#include "program_test.h"
#include "support/pulse_daemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

namespace vesmiro::testing {
namespace {

void expectFlat(std::map<double, double> levels) {
  ASSERT_TRUE(levels.contains(1000.0));
  const double reference = levels[1000.0];
  EXPECT_LT(std::abs(reference), 0.5) << "the loopback neither amplifies nor attenuates";
  for (auto [frequency, db] : levels) {
    if (frequency < 40 || frequency > 16000) continue;
    EXPECT_NEAR(db, reference, 0.5) << frequency << " Hz";
  }
}

class MeasurementTest : public ProgramTest {
 protected:
  explicit MeasurementTest(SoundServer server = SoundServer::pulseAudio) : daemon_(server) {
    const std::filesystem::path source(VESMIRO_SOURCE_DIR);
    std::filesystem::copy(source / "tests/e2e/pages/measurement", webRoot_.path(),
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy(source / "web/lib", webRoot_.path() / "lib",
                          std::filesystem::copy_options::recursive);
    static_cast<void>(daemon_.loadModule(
        "module-null-sink", "sink_name=room rate=48000 sink_properties=device.description=Raum"));
    daemon_.pactl({"set-default-source", "room.monitor"});
  }

  // Records through a remapped source in front of the monitor, as a channel of a
  // multi-channel interface is offered to programs; such a source reports its own timing.
  void recordThroughARemappedSource() {
    static_cast<void>(daemon_.loadModule("module-remap-source",
                                         "master=room.monitor source_name=mic "
                                         "source_properties=device.description=Messmikrofon"));
    daemon_.pactl({"set-default-source", "mic"});
  }

  // Measures `runs` times through a remapped source in front of the monitor.
  // Every run must succeed, flat; `placedByCorrelation` asks that each also had its sweeps
  // placed where they were found in the recording.
  // `serverMayStall` lets a run fail as long as it fails honestly, because the source delivered
  // nothing (the recording never answered, or held no sound), and at least one run succeeds.
  void expectSweepsThroughARemappedSource(int runs, bool placedByCorrelation,
                                          bool serverMayStall = false) {
    recordThroughARemappedSource();
    std::vector<std::string> placements;
    // Shorter sweeps than the page's own keep ten runs short; the placing does not depend on
    // the sweep's length.
    std::vector<std::string> tolerated;
    if (serverMayStall) tolerated = {"fehler timeout: ", "fehler empty: "};
    std::size_t failed = 0;
    expectFlat(measure("room", runs, &placements, 2.0, tolerated, &failed));
    if (serverMayStall) {
      ASSERT_GT(placements.size(), 0u) << "no run succeeded";
      ASSERT_EQ(placements.size() + failed, static_cast<std::size_t>(runs));
    } else {
      ASSERT_EQ(placements.size(), static_cast<std::size_t>(runs));
    }
    if (!placedByCorrelation) return;
    for (const auto& placement : placements) EXPECT_TRUE(placement.starts_with("correlation "));
  }

  // Runs the harness page, which measures `runs` times; answers the level in dB at each
  // frequency it reported for the last run, and how each run placed its sweeps.
  // `sweepSeconds` of 0 keeps the page's own sweep.
  std::map<double, double> measure(const std::string& sink, int runs = 1,
                                   std::vector<std::string>* placements = nullptr,
                                   double sweepSeconds = 0,
                                   const std::vector<std::string>& toleratedFailures = {},
                                   std::size_t* failed = nullptr) {
    daemon_.pactl({"set-default-sink", sink});
    std::map<double, double> levels;
    for (const auto& line : runHarness(
             runs, sweepSeconds > 0 ? "{ sweepSeconds: " + std::to_string(sweepSeconds) + " }"
                                    : "{}")) {
      const bool tolerated = std::ranges::any_of(
          toleratedFailures, [&](const std::string& prefix) { return line.starts_with(prefix); });
      if (tolerated && failed) ++*failed;
      EXPECT_FALSE(line.starts_with("fehler") && !tolerated) << line;
      if (placements && line.starts_with("gemessen ")) placements->push_back(line.substr(9));
      if (!line.starts_with("antwort ")) continue;
      std::istringstream fields(line.substr(8));
      double frequency = 0;
      double db = 0;
      fields >> frequency >> db;
      levels[frequency] = db;
    }
    EXPECT_FALSE(levels.empty()) << program_->output();
    return levels;
  }

  // Runs the harness page `runs` times with the given settings (see its runs.js) and answers
  // its diagnosis lines once the program has ended.
  std::vector<std::string> runHarness(std::size_t runs, const std::string& sweepOptions,
                                      const std::string& signal = "sweep") {
    std::ofstream(webRoot_.path() / "runs.js")
        << "export const RUNS = " << runs << ";\nexport const SWEEP_OPTIONS = " << sweepOptions
        << ";\nexport const SIGNAL = '" << signal << "';\n";
    writeDefaults({{"ServerPort", freePort()}});
    auto environment = home_.environment();
    for (auto& entry : daemon_.environment()) environment.push_back(entry);
    program_ = std::make_unique<ProcessGroup>(
        std::vector<std::string>{"xvfb-run", "-a", VESMIRO_PROGRAM, "-diagnose-exit", "--web-root",
                                 webRoot_.path().string()},
        environment,
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS", "VESMIRO_WEB_ROOT", "DISPLAY",
                                 "WAYLAND_DISPLAY"},
        home_.root() / "program-output.txt");
    EXPECT_EQ(waitForExit(std::chrono::seconds(30 + 15 * runs)), 0) << program_->output();
    return diagnosisLines();
  }

  TemporaryFolder webRoot_;
  PulseDaemon daemon_;
};

TEST_F(MeasurementTest, APlainLoopbackIsFlatFrom40HzTo16kHz) { expectFlat(measure("room")); }

// A remapped source reported the wrong time for its first frame, and about every second sweep
// failed as a recording with a hole; ten in a row must all succeed, each placed by where the
// sweep was found in the recording.
TEST_F(MeasurementTest, TenSweepsThroughARemappedSourceAllSucceed) {
  expectSweepsThroughARemappedSource(10, /*placedByCorrelation=*/true);
}

// The level check loops a tone. Through a remapped monitor the clocks placed it 130 ms early in
// some fresh recordings, when one of them had no estimate yet as it started; the recording
// itself must place it within a period of where it begins, in each of ten fresh recordings in
// one program. Another program keeps the sink running at a short latency, as on a desktop, so
// that a fresh recording delivers at once rather than after an idle null sink's two seconds.
TEST_F(MeasurementTest, ALoopedToneIsFoundWhereItBeginsThroughARemappedSource) {
  recordThroughARemappedSource();
  daemon_.pactl({"set-default-sink", "room"});
  ProcessGroup otherProgram({"pacat", "--playback", "--device=room", "--latency-msec=20",
                             "--raw", "--rate=48000", "/dev/zero"},
                            daemon_.environment(), {}, home_.root() / "pacat-output.txt");
  constexpr std::size_t kRuns = 10;
  constexpr double kTonePeriod = 1.0 / 1000;
  std::vector<std::string> tones;
  for (const auto& line : runHarness(kRuns, "{}", "tone")) {
    EXPECT_FALSE(line.starts_with("fehler")) << line;
    if (line.starts_with("ton ")) tones.push_back(line.substr(4));
  }
  ASSERT_EQ(tones.size(), kRuns) << otherProgram.output();
  for (const auto& tone : tones) {
    std::istringstream fields(tone);
    double clocks = 0, located = 0, begins = 0;
    std::string method;
    fields >> clocks >> located >> method >> begins;
    EXPECT_EQ(method, "correlation") << tone;
    EXPECT_NEAR(located, begins, kTonePeriod)
        << "clocks " << clocks << " s, located " << located << " s, the tone begins at " << begins
        << " s";
  }
}

class PipeWireMeasurementTest : public MeasurementTest {
 protected:
  PipeWireMeasurementTest() : MeasurementTest(SoundServer::pipeWire) {}
};

TEST_F(PipeWireMeasurementTest, APlainLoopbackIsFlatFrom40HzTo16kHz) {
  expectFlat(measure("room"));
}

// PipeWire's remapped source can stall for seconds at its start on a busy machine; a sweep
// that is then not found near where the clocks put it keeps the clocks' place, and the run must
// still succeed. Under heavy load the source may deliver nothing at all; such a run must fail
// with the page's own text, never report the silence as a response.
TEST_F(PipeWireMeasurementTest, SweepsThroughARemappedSourceSucceed) {
  expectSweepsThroughARemappedSource(3, /*placedByCorrelation=*/false, /*serverMayStall=*/true);
}

// A parametric band of +6 dB at 1 kHz, one octave wide, from the LADSPA plugin collection
// in front of the null sink.
TEST_F(MeasurementTest, AParametricBandInThePathShowsItsGain) {
  if (!std::filesystem::exists("/usr/lib/ladspa/single_para_1203.so")) {
    GTEST_SKIP() << "swh-plugins is not installed";
  }
  static_cast<void>(daemon_.loadModule("module-ladspa-sink",
                                       "sink_name=band sink_master=room plugin=single_para_1203 "
                                       "label=singlePara control=6,1000,1"));
  auto levels = measure("band");
  ASSERT_TRUE(levels.contains(1000.0) && levels.contains(4000.0));
  // Two octaves above the band the filter has almost no effect left.
  EXPECT_NEAR(levels[1000.0] - levels[4000.0], 6.0, 1.0);
}

}  // namespace
}  // namespace vesmiro::testing

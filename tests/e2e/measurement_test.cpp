// A sweep measurement by the page's own code in the real program, through a private PulseAudio
// daemon: what the program plays into the null sink "room" comes back from its monitor.

#include "program_test.h"
#include "support/pulse_daemon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace vesmiro::testing {
namespace {

class MeasurementTest : public ProgramTest {
 protected:
  MeasurementTest() {
    const std::filesystem::path source(VESMIRO_SOURCE_DIR);
    std::filesystem::copy(source / "tests/e2e/pages/measurement", webRoot_.path(),
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy(source / "web/lib", webRoot_.path() / "lib",
                          std::filesystem::copy_options::recursive);
    static_cast<void>(daemon_.loadModule(
        "module-null-sink", "sink_name=room rate=48000 sink_properties=device.description=Raum"));
    daemon_.pactl({"set-default-source", "room.monitor"});
  }

  // Runs the harness page once; answers the level in dB at each frequency it reported.
  std::map<double, double> measure(const std::string& sink) {
    daemon_.pactl({"set-default-sink", sink});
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
    EXPECT_EQ(waitForExit(std::chrono::seconds(90)), 0) << program_->output();
    std::map<double, double> levels;
    for (const auto& line : diagnosisLines()) {
      EXPECT_FALSE(line.starts_with("fehler")) << line;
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

  TemporaryFolder webRoot_;
  PulseDaemon daemon_;
};

TEST_F(MeasurementTest, APlainLoopbackIsFlatFrom40HzTo16kHz) {
  auto levels = measure("room");
  ASSERT_TRUE(levels.contains(1000.0));
  const double reference = levels[1000.0];
  EXPECT_LT(std::abs(reference), 0.5) << "the loopback neither amplifies nor attenuates";
  for (auto [frequency, db] : levels) {
    if (frequency < 40 || frequency > 16000) continue;
    EXPECT_NEAR(db, reference, 0.5) << frequency << " Hz";
  }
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

#include "platform/linux/audio_engine_pulse.h"
#include "platform/linux/pipewire_filter_chain.h"
#include "platform/linux/room_correction_pipewire.h"
#include "platform/testing/manual_main_queue.h"
#include "support/atomic_file.h"
#include "support/loopback.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>
#include <thread>

namespace vesmiro::platform::linux_backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesmiro::testing::PulseDaemon;
using vesmiro::testing::SoundServer;

std::string readText(const fs::path& file) { return support::readFile(file).value_or(""); }

// The processes whose last arguments are "-c" and `config`.
std::vector<pid_t> processesRunning(const fs::path& config) {
  const std::string tail = std::string("-c") + '\0' + config.string() + '\0';
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (readText(entry.path() / "cmdline").ends_with(tail)) found.push_back(std::stoi(name));
  }
  return found;
}

CorrectionFilter::Kind kindOf(const std::string& type) {
  if (type == "lowshelf") return CorrectionFilter::Kind::lowShelf;
  if (type == "highshelf") return CorrectionFilter::Kind::highShelf;
  return CorrectionFilter::Kind::peaking;
}

CorrectionFilters filtersOf(const nlohmann::json& set) {
  CorrectionFilters filters{.preampDb = set["preampDb"].get<double>()};
  for (const char* side : {"left", "right"})
    for (const auto& f : set[side])
      (std::string(side) == "left" ? filters.left : filters.right)
          .push_back({kindOf(f["type"]), f["frequency"], f["gainDb"], f["q"]});
  return filters;
}

// The page offers the same graph as a download: its writer's byte fixture, module arguments
// and all, is what the program installs.
TEST(PipeWireFilterChain, IsTheGraphThePageOffersForDownload) {
  const fs::path fixtures = fs::path(VESMIRO_SOURCE_DIR) / "tests/web/fixtures/eq";
  auto set = nlohmann::json::parse(readText(fixtures / "korrektur.json"));
  std::string dropIn = readText(fixtures / "korrektur-pipewire.conf");
  // The module's arguments in the drop-in, four spaces in.
  auto start = dropIn.find("    args = {");
  auto end = dropIn.find("\n    }\n", start);
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  std::string expected;
  std::istringstream lines(dropIn.substr(start + 11, end + 6 - start - 11));
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (!first) expected += "\n";
    expected += first ? line : line.substr(std::min<std::size_t>(4, line.size()));
    first = false;
  }
  EXPECT_EQ(filterChainArgs(filtersOf(set), "alsa_output.pci-0000_00_1f.3.analog-stereo"),
            expected);
  // A name from the sound server stays one string, whatever it holds.
  for (const auto& odd :
       {filterChainArgs({}, "x\" } ] evil = { \\"), filterChainDropIn({}, "x\" } ] evil = { \\")})
    EXPECT_NE(odd.find("target.object = \"x\\\" } ] evil = { \\\\\" }"), std::string::npos) << odd;
}

// A private PipeWire with a null sink "room" as the default output, the correction's files in
// a private home, and its drop-in where the private daemon looks for one.
class RoomCorrectionTest : public ::testing::Test {
 protected:
  void start(SoundServer flavour) {
    daemon.emplace(flavour);
    (void)daemon->loadNullSink("room");
    daemon->pactl({"set-default-sink", "room"});
    files = {home.path() / "config/vesmiro/raumkorrektur.conf",
             daemon->folder() / "config/pipewire/pipewire.conf.d/vesmiro-raumkorrektur.conf",
             home.path() / "config/vesmiro/raumkorrektur.json",
             home.path() / "config/autostart/vesmiro-raumkorrektur.desktop",
             home.path() / "config/vesmiro/raumkorrektur-prozess.json"};
    connect();
  }
  // The program, started anew against the daemon as it is now.
  void connect() {
    correction.reset();
    system.emplace(mainQueue, daemon->server());
    PipeWireCorrectionOptions options;
    options.files = files;
    options.environment = {"XDG_RUNTIME_DIR=" + daemon->folder().string()};
    correction.emplace(system->connection(), options);
  }

  std::string defaultSink() const {
    std::string sink = daemon->pactl({"get-default-sink"});
    while (!sink.empty() && (sink.back() == '\n' || sink.back() == ' ')) sink.pop_back();
    return sink;
  }
  std::vector<std::string> sinkNames() const {
    std::vector<std::string> names;
    std::istringstream lines(daemon->pactl({"list", "short", "sinks"}));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string index, name;
      fields >> index >> name;
      names.push_back(name);
    }
    return names;
  }
  bool correctionPresent() const {
    return std::ranges::count(sinkNames(), "effect_input.raumkorrektur") > 0;
  }

  // The level in dB of a steady 1 kHz tone played into `sink`, as the device "room" plays it:
  // recorded from its monitor, the mean power of the 10 ms blocks within 1 dB of the loudest,
  // so that the tone's start and end do not count.
  double toneLevelDb(const std::string& sink) {
    constexpr int kRate = 48000;
    std::string tone;
    for (int i = 0; i < kRate; ++i) {
      float sample = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 1000.0 * i / kRate));
      for (int channel = 0; channel < 2; ++channel)
        tone.append(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
    auto toneFile = home.write("tone.raw", tone);
    auto recording = home.path() / "recording.raw";
    const std::vector<std::string> format = {"--raw", "--format=float32le", "--rate=48000",
                                             "--channels=2"};
    auto command = [&](std::vector<std::string> head, const std::string& device,
                       const fs::path& file) {
      head.insert(head.end(), format.begin(), format.end());
      head.insert(head.end(), {"--device=" + device, file.string()});
      return head;
    };
    vesmiro::testing::ProcessGroup recorder(
        command({"parec", "--latency-msec=20"}, "room.monitor", recording), daemon->environment(),
        {}, home.path() / "parec.log");
    std::this_thread::sleep_for(300ms);
    vesmiro::testing::ProcessGroup player(command({"pacat", "--playback"}, sink, toneFile),
                                          daemon->environment(), {}, home.path() / "pacat.log");
    EXPECT_TRUE(vesmiro::testing::waitUntil([&] { return !player.running(); }, 10s))
        << player.output();
    std::this_thread::sleep_for(300ms);
    recorder.stop();

    std::string bytes = readText(recording);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    constexpr std::size_t kBlock = 480;  // ten periods of the tone
    std::vector<double> powers;
    for (std::size_t start = 0; (start + kBlock) * 2 <= samples.size(); start += kBlock) {
      double sum = 0;
      for (std::size_t i = start; i < start + kBlock; ++i) sum += samples[2 * i] * samples[2 * i];
      powers.push_back(sum / kBlock);
    }
    if (powers.empty()) return -200;
    const double loudest = *std::ranges::max_element(powers);
    double sum = 0;
    int counted = 0;
    for (double power : powers)
      if (power >= loudest * std::pow(10.0, -0.1)) sum += power, ++counted;
    return 10 * std::log10(sum / counted + 1e-30);
  }

  static CorrectionFilters someFilters(double gain) {
    return {.preampDb = -2,
            .left = {{CorrectionFilter::Kind::peaking, 63, gain, 4}},
            .right = {{CorrectionFilter::Kind::peaking, 63, gain, 4}}};
  }

  vesmiro::testing::TemporaryFolder home;
  std::optional<PulseDaemon> daemon;
  CorrectionFiles files;
  testing::ManualMainQueue mainQueue;
  std::optional<PulseAudioSystem> system;
  std::optional<PipeWireRoomCorrection> correction;
};

TEST_F(RoomCorrectionTest, IsHeardAsPredictedComesBackAfterARestartAndLeavesNoTrace) {
  start(SoundServer::pipeWire);
  auto before = correction->state();
  EXPECT_EQ(before.server, SoundServerKind::pipeWire);
  EXPECT_FALSE(before.installed);
  const auto sinksBefore = sinkNames();
  // Earlier versions started the correction from an autostart entry at each login.
  (void)home.write("config/autostart/vesmiro-raumkorrektur.desktop", "[Desktop Entry]\n");

  auto applied = correction->apply(someFilters(-6), "");
  ASSERT_TRUE(applied) << applied.error().text << "\n" << daemon->log();
  EXPECT_TRUE(applied->installed);
  EXPECT_EQ(applied->target, "room");
  EXPECT_EQ(applied->previousDefault, "room");
  EXPECT_EQ(defaultSink(), "effect_input.raumkorrektur");
  for (const auto* file : {&files.configuration, &files.dropIn, &files.state}) {
    struct stat info {};
    ASSERT_EQ(::stat(file->c_str(), &info), 0) << *file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << *file;
  }
  EXPECT_FALSE(fs::exists(files.autostart));
  EXPECT_NE(readText(files.configuration).find("\"Gain\" = -6"), std::string::npos);
  EXPECT_NE(readText(files.dropIn).find("\"Gain\" = -6"), std::string::npos);
  // A measurement passes the correction by, straight to the device behind it. On a loaded
  // machine the server may take a moment after the switch before it names the new default.
  std::optional<std::string> behind;
  ASSERT_TRUE(vesmiro::testing::waitUntil(
      [&] { return (behind = correction->bypassTarget()).has_value(); }, 5s))
      << daemon->pactl({"get-default-sink"}) << daemon->pactl({"list", "short", "sinks"});
  EXPECT_EQ(*behind, applied->targetDescription);

  // Applied again, it replaces itself: one correction, the new filters, the same device. The
  // preamp is heard: at the peak's centre the tone is as loud as preamp and peak together.
  const CorrectionFilters boost{.preampDb = -6,
                                .left = {{CorrectionFilter::Kind::peaking, 1000, 4, 2}},
                                .right = {{CorrectionFilter::Kind::peaking, 1000, 4, 2}}};
  const double predictedDb = boost.preampDb + 4;
  auto replaced = correction->apply(boost, "");
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_EQ(replaced->target, "room");
  EXPECT_EQ(replaced->previousDefault, "room");
  EXPECT_EQ(std::ranges::count(sinkNames(), "effect_input.raumkorrektur"), 1);
  EXPECT_NE(readText(files.dropIn).find("\"Gain\" = 4"), std::string::npos);
  const double straightDb = toneLevelDb("room");
  EXPECT_NEAR(toneLevelDb("effect_input.raumkorrektur") - straightDb, predictedDb, 0.2);

  // The sound server restarts (an update, a crash, a login): it loads the correction itself,
  // and it is the default output again, as loud as predicted. The process that applied it was
  // cut off and is ended when the program next looks.
  daemon->restart();
  (void)daemon->loadNullSink("room");
  ASSERT_TRUE(vesmiro::testing::waitUntil(
      [&] { return defaultSink() == "effect_input.raumkorrektur"; }, 5s))
      << defaultSink() << "\n"
      << daemon->log();
  connect();
  auto restarted = correction->state();
  EXPECT_TRUE(restarted.installed);
  EXPECT_EQ(restarted.target, "room");
  EXPECT_TRUE(processesRunning(files.configuration).empty());
  EXPECT_NEAR(toneLevelDb("effect_input.raumkorrektur") - toneLevelDb("room"), predictedDb, 0.2);
  // Applied now, the new filters take the place of the daemon's copy: still one correction.
  auto again = correction->apply(someFilters(-9), "");
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(std::ranges::count(sinkNames(), "effect_input.raumkorrektur"), 1);
  EXPECT_EQ(defaultSink(), "effect_input.raumkorrektur");
  EXPECT_NE(readText(files.dropIn).find("\"Gain\" = -9"), std::string::npos);

  // "Korrektur aus": no node, no stream, no file or process of ours, nothing the daemon would
  // load at its next start, and the old default output.
  auto removed = correction->remove();
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_FALSE(removed->installed);
  EXPECT_EQ(sinkNames(), sinksBefore);
  EXPECT_EQ(daemon->pactl({"list", "short", "sink-inputs"}).find("raumkorrektur"),
            std::string::npos);
  EXPECT_EQ(defaultSink(), "room");
  for (const auto* file : {&files.configuration, &files.dropIn, &files.state, &files.autostart})
    EXPECT_FALSE(fs::exists(*file)) << *file;
  EXPECT_FALSE(fs::exists(daemon->folder() / "config/pipewire"));
  EXPECT_TRUE(processesRunning(files.configuration).empty());
  // Removing again is no failure.
  EXPECT_TRUE(correction->remove());
}

// Any local client of the sound server may name a device with bytes that are not UTF-8. The
// name reaches the server exactly, the page sees it with replacement characters, and nothing
// throws. A change that fails half-way leaves the correction that was there, and its files.
TEST_F(RoomCorrectionTest, NamesThatAreNotUtf8AreKeptExactAndAFailedChangeKeepsTheOldOne) {
  start(SoundServer::pipeWire);
  const std::string oddName = "raum\xff\xfe";
  (void)daemon->loadModule("module-null-sink",
                           "sink_name=" + oddName + " sink_properties=device.description=Wohn" +
                               "\xc3\x28zimmer");
  const std::string shown = "Wohn\uFFFD(zimmer";

  // Chosen by its description as the page shows it.
  auto chosen = correction->apply(someFilters(-6), shown);
  ASSERT_TRUE(chosen) << chosen.error().text << "\n" << daemon->log();
  EXPECT_EQ(chosen->targetDescription, shown);
  EXPECT_EQ(chosen->target, "raum\uFFFD\uFFFD");
  EXPECT_EQ(chosen->previousDefault, "room");
  auto stored = nlohmann::json::parse(readText(files.state));
  EXPECT_EQ(stored["target"], (nlohmann::json{{"hex", "7261756dfffe"}})) << stored;
  EXPECT_NE(readText(files.configuration).find("target.object = \"" + oddName + "\""),
            std::string::npos);
  EXPECT_NE(daemon->pactl({"list", "sink-inputs"}).find("effect_output.raumkorrektur"),
            std::string::npos);

  // Applied again, the device behind the correction is taken from the state file, byte for
  // byte: the new filters reach the same device.
  auto again = correction->apply(someFilters(-3), "");
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->target, "raum\uFFFD\uFFFD");
  EXPECT_NE(readText(files.dropIn).find("target.object = \"" + oddName + "\""),
            std::string::npos);
  std::optional<std::string> behind;
  EXPECT_TRUE(vesmiro::testing::waitUntil(
      [&] { return (behind = correction->bypassTarget()).has_value(); }, 5s));
  EXPECT_EQ(behind, shown);

  // A change that fails after the old correction was stopped (here: its drop-in cannot be
  // written) puts the old one back: the same sink as the default output, the same files.
  const std::string configurationBefore = readText(files.configuration);
  const std::string stateBefore = readText(files.state);
  fs::remove(files.dropIn);
  fs::create_directories(files.dropIn / "blockiert");
  auto failed = correction->apply(someFilters(-9), "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, kCorrectionFailedText);
  EXPECT_TRUE(correctionPresent());
  EXPECT_TRUE(vesmiro::testing::waitUntil(
      [&] { return defaultSink() == "effect_input.raumkorrektur"; }, 5s))
      << defaultSink();
  EXPECT_EQ(readText(files.configuration), configurationBefore);
  EXPECT_EQ(readText(files.state), stateBefore);
  EXPECT_EQ(correction->state().targetDescription, shown);
  fs::remove_all(files.dropIn);
  ASSERT_TRUE(correction->remove());
  EXPECT_TRUE(vesmiro::testing::waitUntil([&] { return defaultSink() == "room"; }, 5s))
      << defaultSink();

  // A state file of another shape reads as nothing known.
  for (const char* text : {R"({"target":1,"previousDefault":[]})", "[]", "{\"target\":{}}"}) {
    (void)home.write("config/vesmiro/raumkorrektur.json", text);
    auto state = correction->state();
    EXPECT_TRUE(state.target.empty()) << text;
    EXPECT_FALSE(correction->bypassTarget()) << text;
  }
}

// A process of another program whose arguments end like ours is none of ours to end, and ours
// carries nothing of this program but what a sound-server client needs.
TEST_F(RoomCorrectionTest, OnlyItsOwnProcessIsEndedAndItInheritsNoDescriptorOrVariable) {
  start(SoundServer::pipeWire);
  fs::create_directories(files.configuration.parent_path());
  vesmiro::testing::ProcessGroup decoy({"sh", "-c", "sleep 60; :", "-c",
                                        files.configuration.string()},
                                       {}, {}, home.path() / "decoy.log");
  ASSERT_TRUE(vesmiro::testing::waitUntil(
      [&] { return processesRunning(files.configuration).size() == 1; }, 5s));
  // Opened without O_CLOEXEC, as the libraries under this program open some of theirs.
  const auto marker = home.write("offen.txt", "x");
  const int inherited = ::open(marker.c_str(), O_RDONLY);
  ::setenv("VESMIRO_NUR_HIER", "1", 1);

  auto applied = correction->apply(someFilters(-6), "");
  ::unsetenv("VESMIRO_NUR_HIER");
  ::close(inherited);
  ASSERT_TRUE(applied) << applied.error().text;
  auto running = processesRunning(files.configuration);
  ASSERT_EQ(running.size(), 2u);
  const pid_t ours = running[0] == decoy.pid() ? running[1] : running[0];
  const fs::path proc = "/proc/" + std::to_string(ours);
  for (const auto& entry : fs::directory_iterator(proc / "fd")) {
    std::error_code error;
    EXPECT_NE(fs::read_symlink(entry.path(), error), marker) << entry.path();
  }
  std::vector<std::string> variables;
  std::istringstream environ(readText(proc / "environ"));
  for (std::string variable; std::getline(environ, variable, '\0');)
    variables.push_back(variable.substr(0, variable.find('=')));
  EXPECT_EQ(std::ranges::count(variables, "VESMIRO_NUR_HIER"), 0);
  EXPECT_EQ(std::ranges::count(variables, "XDG_RUNTIME_DIR"), 1);

  // An earlier version kept no record of its process: the sound server names the client that
  // made the sink, and only that process is ended.
  fs::remove(files.process);
  ASSERT_TRUE(correction->remove());
  EXPECT_FALSE(correctionPresent());
  EXPECT_EQ(processesRunning(files.configuration), std::vector<pid_t>{decoy.pid()});
  EXPECT_TRUE(decoy.running());
}

TEST_F(RoomCorrectionTest, PlainPulseAudioIsNamedAndNothingIsInstalled) {
  start(SoundServer::pulseAudio);
  EXPECT_EQ(correction->state().server, SoundServerKind::pulseAudio);
  auto applied = correction->apply(someFilters(-6), "");
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().text, kPulseAudioOnlyText);
  EXPECT_FALSE(fs::exists(home.path() / "config"));
  EXPECT_EQ(defaultSink(), "room");
  EXPECT_FALSE(correction->bypassTarget());
}

TEST_F(RoomCorrectionTest, AnOutputThatIsNotThereIsNamed) {
  start(SoundServer::pipeWire);
  auto applied = correction->apply(someFilters(-6), "Wohnzimmer");
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().text, missingOutputText("Wohnzimmer"));
  EXPECT_FALSE(correctionPresent());
}

}  // namespace
}  // namespace vesmiro::platform::linux_backend

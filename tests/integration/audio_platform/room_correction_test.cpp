#include "platform/linux/audio_engine_pulse.h"
#include "platform/linux/pipewire_filter_chain.h"
#include "platform/linux/room_correction_pipewire.h"
#include "platform/testing/manual_main_queue.h"
#include "support/atomic_file.h"
#include "support/loopback.h"
#include "support/pulse_daemon.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace vesmiro::platform::linux_backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesmiro::testing::PulseDaemon;
using vesmiro::testing::SoundServer;

std::string readText(const fs::path& file) { return support::readFile(file).value_or(""); }

// Ends every process whose last arguments are "-c" and `config`, as logging out would.
void endProcessesRunning(const fs::path& config) {
  const std::string tail = std::string("-c") + '\0' + config.string() + '\0';
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (readText(entry.path() / "cmdline").ends_with(tail)) ::kill(std::stoi(name), SIGTERM);
  }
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
  std::string odd = filterChainArgs({}, "x\" } ] evil = { \\");
  EXPECT_NE(odd.find("target.object = \"x\\\" } ] evil = { \\\\\" }"), std::string::npos) << odd;
}

// A private PipeWire with a null sink "room" as the default output, and the correction's files
// in a private home.
class RoomCorrectionTest : public ::testing::Test {
 protected:
  void start(SoundServer flavour) {
    daemon.emplace(flavour);
    (void)daemon->loadNullSink("room");
    daemon->pactl({"set-default-sink", "room"});
    system.emplace(mainQueue, daemon->server());
    PipeWireCorrectionOptions options;
    options.files = {home.path() / "config/vesmiro/raumkorrektur.conf",
                     home.path() / "config/autostart/vesmiro-raumkorrektur.desktop",
                     home.path() / "config/vesmiro/raumkorrektur.json"};
    options.environment = {"XDG_RUNTIME_DIR=" + daemon->folder().string()};
    correction.emplace(system->connection(), options);
  }

  std::string defaultSink() const {
    std::string sink = daemon->pactl({"get-default-sink"});
    while (!sink.empty() && (sink.back() == '\n' || sink.back() == ' ')) sink.pop_back();
    return sink;
  }
  std::size_t count(const std::string& what, const std::string& text) const {
    std::size_t found = 0;
    for (auto at = what.find(text); at != std::string::npos; at = what.find(text, at + 1)) ++found;
    return found;
  }
  bool correctionPresent() const {
    return daemon->pactl({"list", "short", "sinks"}).find("effect_input.raumkorrektur") !=
           std::string::npos;
  }

  static CorrectionFilters someFilters(double gain) {
    return {.preampDb = -2,
            .left = {{CorrectionFilter::Kind::peaking, 63, gain, 4}},
            .right = {{CorrectionFilter::Kind::peaking, 63, gain, 4}}};
  }

  vesmiro::testing::TemporaryFolder home;
  std::optional<PulseDaemon> daemon;
  testing::ManualMainQueue mainQueue;
  std::optional<PulseAudioSystem> system;
  std::optional<PipeWireRoomCorrection> correction;
};

TEST_F(RoomCorrectionTest, InstallsForEveryProgramComesBackAtLoginAndLeavesNoTrace) {
  start(SoundServer::pipeWire);
  auto before = correction->state();
  EXPECT_EQ(before.server, SoundServerKind::pipeWire);
  EXPECT_FALSE(before.installed);
  const std::string sinksBefore = daemon->pactl({"list", "short", "sinks"});

  auto applied = correction->apply(someFilters(-6), "");
  ASSERT_TRUE(applied) << applied.error().text << "\n" << daemon->log();
  EXPECT_TRUE(applied->installed);
  EXPECT_EQ(applied->target, "room");
  EXPECT_EQ(applied->previousDefault, "room");
  EXPECT_EQ(defaultSink(), "effect_input.raumkorrektur");
  const auto& files =
      CorrectionFiles{home.path() / "config/vesmiro/raumkorrektur.conf",
                      home.path() / "config/autostart/vesmiro-raumkorrektur.desktop",
                      home.path() / "config/vesmiro/raumkorrektur.json"};
  for (const auto* file : {&files.configuration, &files.autostart, &files.state}) {
    struct stat info {};
    ASSERT_EQ(::stat(file->c_str(), &info), 0) << *file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << *file;
  }
  EXPECT_NE(readText(files.configuration).find("\"Gain\" = -6"), std::string::npos);
  // A measurement passes the correction by, straight to the device behind it. On a loaded
  // machine the server may take a moment after the switch before it names the new default.
  std::optional<std::string> behind;
  ASSERT_TRUE(vesmiro::testing::waitUntil(
      [&] { return (behind = correction->bypassTarget()).has_value(); }, 5s))
      << daemon->pactl({"get-default-sink"}) << daemon->pactl({"list", "short", "sinks"});
  EXPECT_EQ(*behind, applied->targetDescription);

  // Applied again, it replaces itself: one correction, the new filters, the same device.
  auto replaced = correction->apply(someFilters(-9), "");
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_EQ(replaced->target, "room");
  EXPECT_EQ(replaced->previousDefault, "room");
  EXPECT_EQ(count(daemon->pactl({"list", "short", "sinks"}), "effect_input.raumkorrektur"), 1u);
  EXPECT_NE(readText(files.configuration).find("\"Gain\" = -9"), std::string::npos);

  // The session ends (its processes with it), and the next login starts what the autostart
  // entry says, in the desktop's way: a shell reading its Exec line.
  std::string entry = readText(files.autostart);
  auto exec = entry.find("\nExec=");
  ASSERT_NE(exec, std::string::npos);
  std::string command = entry.substr(exec + 6, entry.find('\n', exec + 6) - exec - 6);
  correction.reset();
  system.reset();
  endProcessesRunning(files.configuration);
  ASSERT_TRUE(vesmiro::testing::waitUntil([&] { return !correctionPresent(); }, 5s));
  std::string login = "XDG_RUNTIME_DIR='" + daemon->folder().string() + "' setsid " + command +
                      " >/dev/null 2>&1 &";
  ASSERT_EQ(std::system(login.c_str()), 0);
  ASSERT_TRUE(vesmiro::testing::waitUntil([&] { return correctionPresent(); }, 5s));

  // "Korrektur aus": no node, no stream, no file of ours, and the old default output.
  system.emplace(mainQueue, daemon->server());
  PipeWireCorrectionOptions options;
  options.files = files;
  options.environment = {"XDG_RUNTIME_DIR=" + daemon->folder().string()};
  correction.emplace(system->connection(), options);
  auto removed = correction->remove();
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_FALSE(removed->installed);
  EXPECT_FALSE(correctionPresent());
  EXPECT_EQ(daemon->pactl({"list", "short", "sinks"}), sinksBefore);
  EXPECT_EQ(daemon->pactl({"list", "short", "sink-inputs"}).find("raumkorrektur"),
            std::string::npos);
  EXPECT_EQ(defaultSink(), "room");
  for (const auto* file : {&files.configuration, &files.autostart, &files.state})
    EXPECT_FALSE(fs::exists(*file)) << *file;
  // Removing again is no failure.
  EXPECT_TRUE(correction->remove());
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

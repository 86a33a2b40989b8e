// A simulated living room (image-source model, three seats of a sofa) measured, fitted,
// corrected and checked by the shipped page, all from the command line, on a private PipeWire.
// The room sits between the program's output and its input: PipeWire's convolver records what
// the null sink "room" plays and offers it, convolved with one seat's impulse response, as the
// source "mikrofon". Starting the convolver again with the next seat's response moves the
// microphone. The correction plays into "room", so it sits in front of the room as it would in
// front of a loudspeaker.

#include "page_script_test.h"
#include "support/pulse_daemon.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kSeats = 3;
// How far the check through the correction may be from the prediction, in every 1/6-octave
// band of the bass.
constexpr double kAgreementDb = 1.0;

// The convolver at one seat: it hears the monitor of "room" (both channels, as the microphone
// hears both loudspeakers) and plays the seat's impulse response of it into the source
// "mikrofon".
std::string roomAt(const fs::path& impulse) {
  return filterChainProcess(R"(      node.description = "Messmikrofon"
      filter.graph = {
        nodes = [
          { type = builtin name = raum label = convolver config = { filename = ")" +
                            impulse.string() + R"(" } }
        ]
      }
      audio.channels = 1
      audio.position = [ MONO ]
      capture.props = { node.name = "raum_eingang" stream.capture.sink = true target.object = "room" }
      playback.props = { node.name = "mikrofon" media.class = Audio/Source }
)");
}

// `raum N` moves the microphone to seat N: ends the convolver at the last seat, waits until
// its source has left the sound server, starts the one at seat N, waits until its source is
// there and chooses it as the page's input. The page's lists of devices may still be those of
// the moment without it, which would make the seat one of another microphone; choosing reads
// them anew. The convolvers run in the test's process group, so they end with it.
constexpr const char* kMicrophoneSteps =
    "raum() {\n"
    "  if [ -n \"$raum\" ]; then kill $raum; wait $raum\n"
    "    for i in $(seq 100); do pactl list short sources | grep -q mikrofon || break; "
    "sleep 0.1; done; fi\n"
    "  pipewire -c \"$rooms/sitz$1.conf\" >>\"$rooms/raum.log\" 2>&1 & raum=$!\n"
    "  for i in $(seq 100); do pactl list short sources | grep -q mikrofon && break; "
    "sleep 0.1; done\n"
    "  ask mikrofon$1 intent ChooseDeviceIntent --step input --name Messmikrofon; }\n";

class SimulatedRoomTest : public PageTest {
 protected:
  // Writes the seats' impulse responses of `room` (a key of the simulator's ROOMS) and a
  // convolver configuration for each seat into `folder`.
  static void writeRoom(const TemporaryFolder& folder, const std::string& room) {
    ProcessGroup writer(
        {VESMIRO_NODE, std::string(VESMIRO_SOURCE_DIR) + "/tests/support/write_room_impulses.mjs",
         folder.path().string(), room},
        {}, {}, folder.path() / "impulses.log");
    ASSERT_TRUE(waitUntil([&] { return !writer.running(); }));
    ASSERT_EQ(writer.exitStatus(), 0) << writer.output();
    for (int seat = 1; seat <= kSeats; ++seat) {
      const std::string name = "sitz" + std::to_string(seat);
      ASSERT_TRUE(fs::exists(folder.path() / (name + ".wav"))) << writer.output();
      folder.write(name + ".conf", roomAt(folder.path() / (name + ".wav")));
    }
  }
};

// Each seat is measured into one set, the correction is fitted to all three at once and applied
// for every program, and each seat is measured again through it: what the microphone hears
// there is what the fit predicted for that seat. "Korrektur aus" leaves the sound server as it
// was.
TEST_F(SimulatedRoomTest, EverySeatHearsThroughTheCorrectionWhatTheFitPredicted) {
  PulseDaemon daemon(SoundServer::pipeWire);
  static_cast<void>(daemon.loadModule(
      "module-null-sink",
      "sink_name=room rate=48000 sink_properties=device.description=Lautsprecher"));
  daemon.pactl({"set-default-sink", "room"});
  TemporaryFolder rooms;
  ASSERT_NO_FATAL_FAILURE(writeRoom(rooms, "living"));
  const auto sinksBefore = sinkNames(daemon);

  std::vector<std::string> environment = daemon.environment();
  // The correction and the convolvers are PipeWire clients of the private daemon.
  environment.push_back("XDG_RUNTIME_DIR=" + daemon.folder().string());
  // The last seat measured is the first checked, so the microphone moves four times, not five.
  std::string steps = std::string(kMicrophoneSteps) + "rooms='" + rooms.path().string() + "'\n" +
                      kUntilReady +
                      "ask neu intent NewRoomIntent --name Wohnzimmer\n"
                      "id=$(\"$program\" rooms | cut -f1 | head -n1)\n"
                      "raum 1; messen platz1 intent AddSeatIntent --room \"$id\" --step new\n"
                      "raum 2; messen platz2 intent AddSeatIntent --room \"$id\" --step add\n"
                      "raum 3; messen platz3 intent AddSeatIntent --room \"$id\" --step add\n"
                      "ask fit intent FitCorrectionIntent --room \"$id\"\n"
                      "ask anwenden intent ApplyCorrectionIntent --room \"$id\"\n";
  for (int seat = kSeats; seat >= 1; --seat) {
    const std::string n = std::to_string(seat);
    if (seat != kSeats) steps += "raum " + n + "; ";
    steps +=
        "messen pruefen" + n + " intent CheckCorrectionIntent --room \"$id\" --step " + n + "\n";
  }
  steps +=
      "ask raum intent ExportRoomIntent --room \"$id\" --file \"$log.raum.json\"\n"
      "ask aus intent RemoveCorrectionIntent\n";
  run(steps, environment);

  expectNoScriptErrors();
  for (const auto& line : std::views::split(program_->output(), '\n'))
    if (std::string_view(line).starts_with("WIEDERHOLT "))
      std::cout << std::string_view(line) << "\n";
  auto found = answers();
  for (const char* step : {"neu", "platz1", "platz2", "platz3", "fit", "anwenden", "raum", "aus"})
    ASSERT_EQ(found[step].status, 0) << step << ": " << found[step].output;
  for (int seat = 1; seat <= kSeats; ++seat) {
    const auto& answer = found["mikrofon" + std::to_string(seat)];
    auto chosen = nlohmann::json::parse(answer.output, nullptr, false);
    EXPECT_EQ(chosen["input"], "Messmikrofon") << answer.output;
  }
  auto third = nlohmann::json::parse(found["platz3"].output, nullptr, false);
  EXPECT_EQ(third["seats"], kSeats) << found["platz3"].output;
  // The correction plays to the output that was the default when it was applied.
  auto applied = nlohmann::json::parse(found["anwenden"].output, nullptr, false);
  EXPECT_EQ(applied["target"], "Lautsprecher") << found["anwenden"].output;

  // The fit promises every seat a smaller spread of the bass than it has.
  auto exported = nlohmann::json::parse(readWhole(home_.root() / "program-output.txt.raum.json"),
                                        nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(exported.is_object()) << found["raum"].output;
  const auto& fitted = exported["room"]["settings"]["correction"]["fitted"];
  ASSERT_EQ(fitted["seats"].size(), static_cast<std::size_t>(kSeats)) << fitted.dump();
  for (const auto& seat : fitted["seats"])
    EXPECT_LT(seat["spreadPredictedDb"].get<double>(), seat["spreadBeforeDb"].get<double>())
        << seat.dump();

  for (int seat = 1; seat <= kSeats; ++seat) {
    const auto& answer = found["pruefen" + std::to_string(seat)];
    ASSERT_EQ(answer.status, 0) << "seat " << seat << ": " << answer.output;
    auto check = nlohmann::json::parse(answer.output, nullptr, false);
    ASSERT_TRUE(check.is_object()) << answer.output;
    EXPECT_EQ(check["seat"], seat);
    // 30 Hz and every sixth of an octave above it up to 250 Hz.
    ASSERT_EQ(check["bandsDb"].size(), 19u) << answer.output;
    double worst = 0;
    for (const auto& band : check["bandsDb"]) {
      const double db = band["db"].get<double>();
      worst = std::max(worst, std::abs(db));
      EXPECT_LE(std::abs(db), kAgreementDb) << "seat " << seat << ", " << band["centre"] << " Hz";
    }
    std::cout << "seat " << seat << ": largest band difference " << worst << " dB, residual "
              << check["residualDb"] << " dB (predicted " << check["predictedResidualDb"]
              << " dB)\n";
  }

  expectNoCorrectionLeft(daemon, sinksBefore, "room");
}

}  // namespace
}  // namespace vesmiro::testing

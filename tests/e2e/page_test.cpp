// The shipped page in the real program: it starts without script errors, answers the room
// actions that the command line sends it, and shows its main screens (saved into docs/).

#include "page_script_test.h"
#include "support/pulse_daemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vesmiro::testing {
namespace {

TEST_F(PageTest, ThePageStartsCleanlyAndAnswersRoomActions) {
  const std::string fixture = std::string(VESMIRO_SOURCE_DIR) + "/tests/e2e/pages/page/";
  run(std::string(kUntilReady) +
      "ask neu intent NewRoomIntent --name Studio\n"
      "ask liste rooms\n"
      "id=$(\"$program\" rooms | cut -f1 | head -n1)\n"
      "ask oeffnen intent OpenRoomIntent --room \"$id\" --step measure\n"
      "ask unbekannt intent OpenRoomIntent --room gibt-es-nicht\n"
      "ask ohne-messung intent SaveMeasurementIntent --room \"$id\"\n"
      "ask datei intent OpenFileIntent --file '" +
      fixture +
      "messung.json'\n"
      "ask keine-datei intent OpenFileIntent --file '" +
      fixture + "../stamp/index.html'\n" +
      "ask letzte intent LastMeasurementIntent\n"
      // Every step of the room with a measurement in it, and the other areas, must render.
      "for step in overview room measure analysis eq check report; do\n"
      "  ask schritt-$step intent OpenRoomIntent --room \"$id\" --step $step; done\n"
      "ask projekte intent ProjectsIntent\n"
      "ask export intent ExportRoomIntent --room \"$id\" --file \"$log.raum.json\"\n"
      "ask stand rooms\n");

  expectNoScriptErrors();
  auto found = answers();
  EXPECT_EQ(found["neu"].status, 0) << found["neu"].output;
  EXPECT_TRUE(
      std::regex_search(found["liste"].output, std::regex("^r\\w+\tStudio\t0 von 6 Schritten")))
      << found["liste"].output;
  EXPECT_EQ(found["oeffnen"].status, 0) << found["oeffnen"].output;
  // The program itself refuses a room it does not know; the page is not asked.
  EXPECT_NE(found["unbekannt"].status, 0);
  EXPECT_FALSE(found["unbekannt"].output.empty());
  EXPECT_NE(found["ohne-messung"].output.find("In diesem Raum gibt es noch keine Messung."),
            std::string::npos)
      << found["ohne-messung"].output;
  EXPECT_EQ(found["datei"].status, 0) << found["datei"].output;
  EXPECT_NE(
      found["keine-datei"].output.find("Diese Datei ist keine Messung und kein Raum aus Vesmiro."),
      std::string::npos)
      << found["keine-datei"].output;
  EXPECT_EQ(found["letzte"].status, 0) << found["letzte"].output;
  for (const char* step : {"overview", "room", "measure", "analysis", "eq", "check", "report"}) {
    const auto& answer = found[std::string("schritt-") + step];
    EXPECT_EQ(answer.status, 0) << step << ": " << answer.output;
  }
  EXPECT_EQ(found["projekte"].status, 0) << found["projekte"].output;
  ASSERT_EQ(found["export"].status, 0) << found["export"].output;
  auto exported = nlohmann::json::parse(readWhole(home_.root() / "program-output.txt.raum.json"),
                                        nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(exported.is_object()) << found["export"].output;
  EXPECT_EQ(exported["format"], "vesmiro-raum-v1");
  EXPECT_EQ(exported["room"]["name"], "Studio");
  EXPECT_EQ(exported["room"]["measurements"].size(), 1u);
  // The measurement went into the open room and the last measurement opened its result: both
  // steps count, and the program's record of the rooms (the page's summary) says so.
  EXPECT_NE(found["stand"].output.find("Studio\t2 von 6 Schritten"), std::string::npos)
      << found["stand"].output;
}

TEST_F(PageTest, TheMainScreensAreShownAndSaved) {
  const std::string fixture = std::string(VESMIRO_SOURCE_DIR) + "/tests/e2e/pages/page/";
  // A sound server with a named input, so the measuring screen shows what a user would see.
  PulseDaemon daemon;
  static_cast<void>(daemon.loadModule(
      "module-null-sink",
      "sink_name=raum rate=48000 sink_properties=device.description=Lautsprecher"));
  daemon.pactl({"set-default-sink", "raum"});
  daemon.pactl({"set-default-source", "raum.monitor"});
  run(std::string(kUntilReady) +
          "ask a intent NewRoomIntent --name Küche\n"
          "ask b intent NewRoomIntent --name Wohnzimmer\n"
          "ask c intent OpenFileIntent --file '" +
          fixture + "messung.json'\n" + "ask d intent OpenFileIntent --file '" + fixture +
          "kontrolle.json'\n" +
          "id=$(\"$program\" rooms Wohnzimmer | cut -f1)\n"
          "\"$program\" 'vesmiroapp://kurzbefehl?aktion=home'\n"
          "shoot seite-raeume\n"
          "ask f intent OpenRoomIntent --room \"$id\" --step overview\n"
          "shoot seite-raum\n"
          "ask g intent OpenRoomIntent --room \"$id\" --step measure\n"
          "shoot seite-messen\n"
          "ask h intent OpenRoomIntent --room \"$id\" --step analysis\n"
          "shoot seite-ergebnis\n"
          "ask i intent SettingsValuesIntent --room \"$id\"\n"
          "shoot seite-einstellen\n",
      daemon.environment());

  expectNoScriptErrors();
  for (const auto& [name, answer] : answers())
    EXPECT_EQ(answer.status, 0) << name << ": " << answer.output;
  for (const char* screen :
       {"seite-raeume", "seite-raum", "seite-messen", "seite-ergebnis", "seite-einstellen"}) {
    EXPECT_NE(program_->output().find(std::string("BILD ") + screen), std::string::npos) << screen;
    const auto image =
        std::filesystem::path(VESMIRO_SOURCE_DIR) / "docs" / (std::string(screen) + ".png");
    ASSERT_TRUE(std::filesystem::exists(image)) << image;
    EXPECT_GT(std::filesystem::file_size(image), 10000u) << "an empty screen: " << image;
  }
}

// The phone reads the handoff link from the screen: the code the page draws must decode, with
// a reader the page's encoder has never met, to a link of the program's form.
TEST_F(PageTest, TheScanLinkIsShownAsACodeAPhoneCanRead) {
  run(std::string(kUntilReady) +
      "ask raum intent NewRoomIntent --name Flur\n"
      "id=$(\"$program\" rooms | cut -f1 | head -n1)\n"
      "ask scan intent ScanRoomIntent --room \"$id\"\n"
      // This picture is no screenshot for the documentation.
      "docs=$(dirname \"$log\")\n"
      "shoot scan-test\n"
      "echo \"CODE $(zbarimg --quiet --raw \"$docs/scan-test.png\")\"\n");

  expectNoScriptErrors();
  auto found = answers();
  ASSERT_EQ(found["scan"].status, 0) << found["scan"].output;
  std::smatch code;
  const std::string output = program_->output();
  ASSERT_TRUE(std::regex_search(output, code, std::regex("CODE (\\S*)"))) << output;
  EXPECT_TRUE(std::regex_match(
      code[1].str(),
      // Everything but letters and digits is percent-encoded in the link's query value.
      std::regex(
          "vesmiroapp://scanner\\?u=http%3A%2F%2F[0-9A-F%]+%3A4848[0-3]%2Fapi%2Fscan%2Dupload%2F"
          "(?:[A-Za-z0-9]|%2D|%5F){43}")))
      << code[1];
}

// A measurement started from the desktop runs the whole way through the page: sweep out of a
// private PulseAudio daemon's null sink, back in from its monitor, into the room's result.
TEST_F(PageTest, AMeasurementStartedFromTheDesktopLandsInTheRoom) {
  PulseDaemon daemon;
  static_cast<void>(daemon.loadModule("module-null-sink", "sink_name=room rate=48000"));
  daemon.pactl({"set-default-sink", "room"});
  daemon.pactl({"set-default-source", "room.monitor"});
  run(std::string(kUntilReady) +
          "ask raum intent NewRoomIntent --name Studio\n"
          "id=$(\"$program\" rooms | cut -f1 | head -n1)\n"
          "ask messen intent StartMeasurementIntent --room \"$id\"\n"
          "ask stand rooms\n"
          "ask speichern intent SaveMeasurementIntent --room \"$id\"\n",
      daemon.environment());

  expectNoScriptErrors();
  auto found = answers();
  ASSERT_EQ(found["messen"].status, 0) << found["messen"].output;
  // "Messen" and "Ergebnis" are done: the result opened with the measurement.
  EXPECT_NE(found["stand"].output.find("Studio\t2 von 6 Schritten"), std::string::npos)
      << found["stand"].output;
  EXPECT_EQ(found["speichern"].status, 0) << found["speichern"].output;
}

// A room made of a filter-chain in front of a null sink (a mode of +8 dB at 60 Hz, a dip of
// 3 dB at 150 Hz), measured by the page, fitted, corrected for every program on a private
// PipeWire and measured again through the correction, all by the command line. "Korrektur aus"
// leaves the sound server as it was.
TEST_F(PageTest, ARoomIsMeasuredFittedCorrectedAndCheckedOnPipeWire) {
  PulseDaemon daemon(SoundServer::pipeWire);
  const std::string runtime = "XDG_RUNTIME_DIR=" + daemon.folder().string();
  static_cast<void>(daemon.loadNullSink("room"));
  TemporaryFolder roomFolder;
  roomFolder.write("raum.conf", filterChainProcess(R"(      node.description = "Raum"
      filter.graph = {
        nodes = [
          { type = builtin name = modeL label = bq_peaking control = { "Freq" = 60 "Q" = 5 "Gain" = 8 } }
          { type = builtin name = dipL label = bq_peaking control = { "Freq" = 150 "Q" = 2 "Gain" = -3 } }
          { type = builtin name = modeR label = bq_peaking control = { "Freq" = 60 "Q" = 5 "Gain" = 8 } }
          { type = builtin name = dipR label = bq_peaking control = { "Freq" = 150 "Q" = 2 "Gain" = -3 } }
        ]
        links = [
          { output = "modeL:Out" input = "dipL:In" }
          { output = "modeR:Out" input = "dipR:In" }
        ]
        inputs = [ "modeL:In" "modeR:In" ]
        outputs = [ "dipL:Out" "dipR:Out" ]
      }
      audio.channels = 2
      audio.position = [ FL FR ]
      capture.props = { node.name = "raum_filter" media.class = Audio/Sink }
      playback.props = { node.name = "raum_ausgang" node.passive = true target.object = "room" }
)"));
  ProcessGroup room({"pipewire", "-c", (roomFolder.path() / "raum.conf").string()}, {runtime}, {},
                    roomFolder.path() / "raum.log");
  ASSERT_TRUE(waitUntil([&] {
    return daemon.pactl({"list", "short", "sinks"}).find("raum_filter") != std::string::npos;
  })) << room.output();
  daemon.pactl({"set-default-sink", "raum_filter"});
  daemon.pactl({"set-default-source", "room.monitor"});
  const auto sinksBefore = sinkNames(daemon);

  std::vector<std::string> environment = daemon.environment();
  environment.push_back(runtime);
  run(std::string(kUntilReady) +
          "ask neu intent NewRoomIntent --name Wohnzimmer\n"
          "id=$(\"$program\" rooms | cut -f1 | head -n1)\n"
          "messen messen intent StartMeasurementIntent --room \"$id\"\n"
          "ask fit intent FitCorrectionIntent --room \"$id\"\n"
          "ask anwenden intent ApplyCorrectionIntent --room \"$id\"\n"
          "ask zustand intent CorrectionStateIntent\n"
          "printf 'ANTWORT standard-an 0\\n%s\\nENDE standard-an\\n' \"$(pactl "
          "get-default-sink)\"\n"
          "messen pruefen intent CheckCorrectionIntent --room \"$id\"\n"
          "ask datei intent ExportCorrectionIntent --room \"$id\" --step pipewire --file "
          "\"$log.korrektur.conf\"\n"
          "ask aus intent RemoveCorrectionIntent\n",
      environment);

  expectNoScriptErrors();
  auto found = answers();
  for (const char* step : {"neu", "messen", "fit", "anwenden", "zustand", "pruefen", "aus"})
    EXPECT_EQ(found[step].status, 0) << step << ": " << found[step].output;
  auto state = nlohmann::json::parse(found["zustand"].output, nullptr, false);
  EXPECT_EQ(state["installed"], true) << found["zustand"].output;
  EXPECT_NE(found["standard-an"].output.find("effect_input.raumkorrektur"), std::string::npos);
  auto check = nlohmann::json::parse(found["pruefen"].output, nullptr, false);
  ASSERT_TRUE(check.is_object()) << found["pruefen"].output;
  std::cout << "check: " << check.dump() << "\n";
  EXPECT_LT(check["worstDb"].get<double>(), 1.5) << check.dump();
  EXPECT_LT(check["deviation"]["after"].get<double>(), check["deviation"]["before"].get<double>())
      << check.dump();
  // The download is the graph that was installed.
  EXPECT_NE(readWhole(home_.root() / "program-output.txt.korrektur.conf")
                .find("libpipewire-module-filter-chain"),
            std::string::npos);
  // Nothing of the correction is left, and the room's own output is the default again.
  expectNoCorrectionLeft(daemon, sinksBefore, "raum_filter");
}

// The lists of inputs and outputs, a measurement to the output chosen from them (not the
// default one), a set of three seats averaged into the room, and every view of the measurement
// drawn and saved into docs/.
TEST_F(PageTest, DevicesFromTheListsThreeSeatsAndEveryViewOfTheMeasurement) {
  PulseDaemon daemon;
  static_cast<void>(daemon.loadModule(
      "module-null-sink", "sink_name=room rate=48000 sink_properties=device.description=Raum"));
  static_cast<void>(daemon.loadModule(
      "module-null-sink",
      "sink_name=phones rate=48000 sink_properties=device.description=Kopfhoerer"));
  // The default output is not the one measured: only the chosen one is heard by the input.
  daemon.pactl({"set-default-sink", "phones"});
  daemon.pactl({"set-default-source", "phones.monitor"});

  std::string steps =
      std::string(kUntilReady) +
      "ask neu intent NewRoomIntent --name Studio\n"
      "id=$(\"$program\" rooms | cut -f1 | head -n1)\n"
      "ask offen intent OpenRoomIntent --room \"$id\" --step measure\n"
      "ask eingang intent ChooseDeviceIntent --step input --name 'Monitor of Raum'\n"
      "ask ausgang intent ChooseDeviceIntent --step output --name Raum\n"
      "ask platz1 intent AddSeatIntent --room \"$id\" --step new\n"
      "ask platz2 intent AddSeatIntent --room \"$id\"\n"
      "ask platz3 intent AddSeatIntent --room \"$id\"\n"
      "ask raum intent ExportRoomIntent --room \"$id\" --file \"$log.raum.json\"\n";
  const std::vector<std::string> views = {"impuls",          "etc",        "sprung",   "phase",
                                          "gruppenlaufzeit", "wasserfall", "nachhall", "klirr",
                                          "raummoden"};
  for (const auto& view : views)
    steps += "ask ansicht-" + view + " intent ShowAnalysisIntent --room \"$id\" --step " + view +
             "\nshoot ansicht-" + view + "\n";
  run(steps, daemon.environment());

  expectNoScriptErrors();
  auto found = answers();
  for (const char* step :
       {"neu", "offen", "eingang", "ausgang", "platz1", "platz2", "platz3", "raum"})
    EXPECT_EQ(found[step].status, 0) << step << ": " << found[step].output;
  auto chosen = nlohmann::json::parse(found["ausgang"].output, nullptr, false);
  ASSERT_TRUE(chosen.is_object()) << found["ausgang"].output;
  EXPECT_EQ(chosen["output"], "Raum");
  EXPECT_NE(std::find(chosen["outputs"].begin(), chosen["outputs"].end(), "Kopfhoerer"),
            chosen["outputs"].end())
      << chosen.dump();
  auto third = nlohmann::json::parse(found["platz3"].output, nullptr, false);
  EXPECT_EQ(third["seats"], 3) << found["platz3"].output;
  auto exported = nlohmann::json::parse(readWhole(home_.root() / "program-output.txt.raum.json"),
                                        nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(exported.is_object()) << found["raum"].output;
  // The set is the room's measurement; it is flat, since the loopback is.
  const auto& measurements = exported["room"]["measurements"];
  ASSERT_FALSE(measurements.empty());
  const auto& set = measurements.back();
  ASSERT_TRUE(set.contains("levels")) << set.dump().substr(0, 400);
  const auto& frequencies = set["frequencies"];
  const auto& levels = set["levels"];
  double reference = 0;
  for (std::size_t i = 0; i < frequencies.size(); ++i)
    if (frequencies[i].get<double>() >= 1000) {
      reference = levels[i].get<double>();
      break;
    }
  for (std::size_t i = 0; i < frequencies.size(); ++i) {
    double frequency = frequencies[i].get<double>();
    if (frequency >= 50 && frequency <= 16000) {
      EXPECT_NEAR(levels[i].get<double>(), reference, 1.0) << frequency << " Hz";
    }
  }
  for (const auto& view : views) {
    EXPECT_EQ(found["ansicht-" + view].status, 0)
        << view << ": " << found["ansicht-" + view].output;
    EXPECT_NE(program_->output().find("BILD ansicht-" + view), std::string::npos) << view;
  }
}

}  // namespace
}  // namespace vesmiro::testing

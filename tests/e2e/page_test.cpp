// The shipped page in the real program: it starts without script errors, answers the room
// actions that the command line sends it, and shows its main screens (saved into docs/).

#include "program_test.h"
#include "support/pulse_daemon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace vesmiro::testing {
namespace {

// What one command printed and how it ended.
struct Answer {
  int status = -1;
  std::string output;
};

class PageTest : public ProgramTest {
 protected:
  // Runs the program on the shipped page inside a private session bus (so `vesmiro intent`
  // reaches it) and then `steps`, lines of bash that may call `ask NAME ARGUMENTS…` to run the
  // program once more with ARGUMENTS and record its answer under NAME, and `shoot NAME` to save
  // the screen as docs/NAME.png. The window fills the virtual screen, so the screen is the page.
  void run(const std::string& steps, const std::vector<std::string>& extraEnvironment = {}) {
    port_ = freePort();
    ASSERT_NE(port_, 0);
    writeDefaults({{"ServerPort", port_}});
    const std::string web = std::string(VESMIRO_SOURCE_DIR) + "/web";
    const std::string script =
        "program=$0; web=$1; docs=$2; log=$3\n"
        "\"$program\" --web-root \"$web\" & first=$!\n"
        "until (exec 3<>/dev/tcp/127.0.0.1/" +
        std::to_string(port_) +
        ") 2>/dev/null; do\n"
        "  kill -0 $first 2>/dev/null || exit 1; sleep 0.2\n"
        "done\n"
        "ask() { name=$1; shift; out=$(timeout 60 \"$program\" \"$@\" 2>&1); status=$?\n"
        "  printf 'ANTWORT %s %s\\n%s\\nENDE %s\\n' \"$name\" $status \"$out\" \"$name\"; }\n"
        // The window paints some time after the page changed; a screen counts once two grabs
        // a second apart agree and it differs from the one before.
        "last=; shoot() { prev=; for i in $(seq 20); do sleep 1\n"
        "  import -window root \"$docs/$1.png\" || return; now=$(identify -format %# "
        "\"$docs/$1.png\")\n"
        "  if [ \"$now\" = \"$prev\" ] && [ \"$now\" != \"$last\" ]; then last=$now; echo \"BILD "
        "$1\"; return; fi\n"
        "  prev=$now; done; }\n" +
        steps + "\necho FERTIG\nkill $first; wait $first\n";
    auto environment = home_.environment();
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    program_ = std::make_unique<ProcessGroup>(
        std::vector<std::string>{"dbus-run-session", "--", "xvfb-run", "-a", "-s",
                                 "-screen 0 1100x760x24", "bash", "-c", script, VESMIRO_PROGRAM,
                                 web, std::string(VESMIRO_SOURCE_DIR) + "/docs",
                                 (home_.root() / "program-output.txt").string()},
        environment,
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS", "VESMIRO_WEB_ROOT", "DISPLAY",
                                 "WAYLAND_DISPLAY"},
        home_.root() / "program-output.txt");
    ASSERT_TRUE(waitUntil([&] { return !program_->running(); }, std::chrono::seconds(180)))
        << program_->output();
    ASSERT_NE(program_->output().find("FERTIG"), std::string::npos) << program_->output();
  }

  [[nodiscard]] std::map<std::string, Answer> answers() const {
    std::map<std::string, Answer> found;
    const std::string output = program_->output();
    const std::regex head("ANTWORT (\\S+) (\\d+)\n");
    for (std::sregex_iterator match(output.begin(), output.end(), head), end; match != end;
         ++match) {
      const std::string name = (*match)[1];
      const auto start = static_cast<std::size_t>(match->position() + match->length());
      const auto stop = output.find("\nENDE " + name + "\n", start - 1);
      found[name] = Answer{std::stoi((*match)[2]),
                           stop == std::string::npos ? "" : output.substr(start, stop - start)};
    }
    return found;
  }

  // The page reports its own script errors as diagnosis lines beginning with this.
  void expectNoScriptErrors() const {
    for (const auto& line : diagnosisLines())
      EXPECT_FALSE(line.starts_with("seite: fehler")) << line;
  }

  std::uint16_t port_ = 0;
};

// Waits for the page's ready line before the first command, so a failure names the page and
// not the command line.
constexpr const char* kUntilReady =
    "for i in $(seq 150); do grep -q 'VESMIRO-DIAGNOSE seite: bereit' \"$log\" "
    "2>/dev/null && break; sleep 0.2; done\n";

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

}  // namespace
}  // namespace vesmiro::testing

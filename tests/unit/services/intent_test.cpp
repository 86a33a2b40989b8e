#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_system_log.h"
#include "platform/testing/recording_web_view.h"
#include "services/intent_catalog.h"
#include "services/intent_command_line.h"
#include "services/intent_runner.h"
#include "services/shortcut_catalog.h"
#include "support/temporary_folder.h"
#include "support/worker_pool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include <sys/stat.h>

namespace vesmiro::services {
namespace {

using nlohmann::json;
using platform::testing::ManualMainQueue;
using platform::testing::RecordingWebView;

TEST(IntentCatalog, SendsEachIntentsPageActionWithItsParameters) {
  const RoomEntity studio{.id = "r1", .name = "Studio"};
  struct Case {
    const char* intent;
    bool withRoom;
    IntentArguments arguments;
    const char* action;
    PageParameters parameters;
  };
  const Case cases[] = {
      {"OpenRoom", true, {}, "openRoom", {{"id", "r1"}, {"step", "overview"}}},
      {"OpenRoom", true, {.step = "analysis"}, "openRoom", {{"id", "r1"}, {"step", "analysis"}}},
      {"OpenRoomTarget", true, {}, "openRoom", {{"id", "r1"}, {"step", "overview"}}},
      {"NewRoom", false, {}, "newRoom", {{"name", ""}}},
      {"NewRoom", false, {.name = "Bad"}, "newRoom", {{"name", "Bad"}}},
      {"ScanRoom", false, {}, "scan", {{"id", ""}}},
      {"ScanNewRoom", false, {}, "scanNew", PageParameters{}},
      {"StartMeasurement", true, {}, "startMeasurement", {{"id", "r1"}}},
      {"SaveMeasurement", false, {}, "saveMeasurement", {{"id", ""}, {"step", "measure"}}},
      {"SaveMeasurement",
       true,
       {.step = "check"},
       "saveMeasurement",
       {{"id", "r1"}, {"step", "check"}}},
      {"SaveAufmass", false, {}, "saveAufmass", {{"id", ""}}},
      {"ExportRoom", true, {}, "exportRoom", {{"id", "r1"}}},
      {"LastMeasurement", false, {}, "lastMeasurement", PageParameters{}},
      {"SettingsValues", true, {}, "openRoom", {{"id", "r1"}, {"step", "eq"}}},
      {"Report", true, {}, "openRoom", {{"id", "r1"}, {"step", "report"}}},
      {"Projects", false, {}, "openProjects", PageParameters{}},
      {"Home", false, {}, "home", PageParameters{}},
      {"Account", false, {}, "openAccount", {{"tab", "konto"}}},
      {"Account", false, {.step = "abo"}, "openAccount", {{"tab", "abo"}}},
  };
  for (const auto& c : cases) {
    const IntentDefinition* intent = findIntent(c.intent);
    ASSERT_NE(intent, nullptr) << c.intent;
    auto call =
        pageCallFor(*intent, c.withRoom ? std::optional(studio) : std::nullopt, c.arguments);
    ASSERT_TRUE(call) << c.intent;
    EXPECT_EQ(call->action, c.action) << c.intent;
    EXPECT_EQ(call->parameters, c.parameters) << c.intent;
  }

  auto wrongStep = pageCallFor(*findIntent("SaveMeasurementIntent"), studio, {.step = "eq"});
  ASSERT_FALSE(wrongStep);
  EXPECT_EQ(wrongStep.error().text,
            "Diesen Schritt kennt Vesmiro nicht. M\u00F6glich sind: measure, check.");
  EXPECT_EQ(intentCatalog().size(), 37u);
  EXPECT_EQ(appShortcuts().size(), 10u);
  for (const auto& shortcut : appShortcuts())
    EXPECT_NE(findIntent(shortcut.intent), nullptr) << shortcut.intent;
}

TEST(ExportedFile, FallsBackToTheDefaultNameAndAnEmptyText) {
  struct Case {
    json answer;
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {{{"ok", true}, {"text", "{}"}}, "Vesmiro Raum.json", "{}"},
      {{{"ok", true}, {"name", 3}, {"text", false}}, "Vesmiro Raum.json", ""},
      {{{"ok", true}, {"name", "Bad.json"}, {"text", "[1]"}}, "Bad.json", "[1]"},
  };
  for (const auto& c : cases) {
    auto reply = readPageAnswer(c.answer.dump());
    ASSERT_TRUE(reply) << c.answer;
    auto file = exportedFile(*reply);
    EXPECT_EQ(file.name, c.name) << c.answer;
    EXPECT_EQ(file.text, c.text) << c.answer;
  }
}

// The command line against a page the test plays: the summary holds Studio and Bad.
class IntentCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    summary_.rooms.push_back({.id = "r1",
                              .name = "Studio",
                              .done = 2,
                              .total = 7,
                              .next = RoomsSummary::Step{"measure", "Messen"},
                              .deviation = RoomsSummary::Deviation{6.54, 2.1}});
    summary_.rooms.push_back({.id = "r2", .name = "Bad", .done = 7, .total = 7});
    pageState_.currentWebView = view_;
  }

  // Runs a command; the page, when asked, is ready and answers `answer`.
  platform::CommandOutcome run(std::vector<std::string> arguments,
                               std::optional<std::string> answer = std::nullopt) {
    std::optional<platform::CommandOutcome> outcome;
    commandLine_.run(arguments, folder_.path(),
                     [&](platform::CommandOutcome done) { outcome = std::move(done); });
    while (!outcome) {
      if (!mainQueue_.runUntil([&] { return !view_->calls.empty() || outcome; })) break;
      if (outcome || !answer) break;
      auto call = std::move(view_->calls.front());
      view_->calls.pop_front();
      if (call.body.find("typeof") != std::string::npos) {
        call.done(std::string("\"function\""));
      } else {
        calls_.push_back(call.arguments);
        call.done(*answer);
      }
    }
    EXPECT_TRUE(outcome) << "the command never finished";
    return outcome.value_or(platform::CommandOutcome{.exitStatus = -1});
  }

  testing::TemporaryFolder folder_;
  RoomsSummary summary_;
  ManualMainQueue mainQueue_;
  bridge::PageState pageState_;
  std::shared_ptr<RecordingWebView> view_ = std::make_shared<RecordingWebView>();
  platform::testing::RecordingSystemLog log_;
  PerformInPage perform_{pageState_, mainQueue_};
  RoomQuery rooms_{[this] { return summary_; }};
  // Files are read on a thread of their own, as in the program.
  support::WorkerPool background_{1};
  IntentRunner runner_{perform_, rooms_, mainQueue_,
                       [this](std::function<void()> work) { background_.post(std::move(work)); }};
  IntentCommandLine commandLine_{runner_, rooms_, log_};
  std::vector<platform::WebView::FunctionArguments> calls_;
};

TEST_F(IntentCommandLineTest, AnswersRoomStatusAndRoomListsFromTheSummaryAlone) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;
    std::string errorOutput;
  };
  const Case cases[] = {
      {{"intent", "RoomStatus", "--room", "r1"},
       0,
       "Studio: 2 von 7 Schritten erledigt; als N\u00E4chstes Messen; Abweichung im Bass vorher "
       "6,5 dB, nachher 2,1 dB.\n",
       ""},
      {{"intent", "RoomStatusIntent", "--room=r2"}, 0, "Bad: 7 von 7 Schritten erledigt.\n", ""},
      {{"intent", "RoomStatus", "--room", "r9"}, 1, "", "Diesen Raum kennt Vesmiro nicht.\n"},
      {{"intent", "RoomStatus"}, 1, "", "Bitte einen Raum angeben.\n"},
      {{"rooms"}, 0, "r1\tStudio\t2 von 7 Schritten\nr2\tBad\t7 von 7 Schritten\n", ""},
      {{"rooms", "stud"}, 0, "r1\tStudio\t2 von 7 Schritten\n", ""},
      {{"rooms", "Keller"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commandLine_.classify(c.arguments), platform::CommandLineHandler::Kind::withoutWindow)
        << c.arguments[1];
    auto outcome = run(c.arguments);
    EXPECT_EQ(outcome.exitStatus, c.status) << outcome.errorOutput;
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.errorOutput, c.errorOutput);
  }
  EXPECT_TRUE(view_->calls.empty()) << "the page was asked";
}

// A room file may name a room with control characters: printed as stored, "ESC ] 0 ; … BEL" sets
// the terminal's title and "ESC [ 2 J" clears its screen. They are printed escaped, and one
// room stays one line.
TEST_F(IntentCommandLineTest, PrintsControlCharactersInNamesEscaped) {
  summary_.rooms = {{.id = "r\x1b[2J", .name = "\x1b]0;gekapert\x07Studio", .done = 1, .total = 7},
                    {.id = "r2", .name = "Zwei\nZeilen\tund \xc2\x9b" "31m C1", .done = 0, .total = 7},
                    {.id = "r3", .name = "K\u00fcche \\ Bad\x7f", .done = 0, .total = 7}};
  auto listed = run({"rooms"});
  EXPECT_EQ(listed.exitStatus, 0);
  EXPECT_EQ(listed.output,
            "r\\x1B[2J\t\\x1B]0;gekapert\\x07Studio\t1 von 7 Schritten\n"
            "r2\tZwei\\x0AZeilen\\x09und \\u009B31m C1\t0 von 7 Schritten\n"
            "r3\tK\u00fcche \\ Bad\\x7F\t0 von 7 Schritten\n");
  auto status = run({"intent", "RoomStatus", "--room", "r\x1b[2J"});
  EXPECT_EQ(status.output, "\\x1B]0;gekapert\\x07Studio: 1 von 7 Schritten erledigt.\n");
  // What the page answers is printed the same way.
  auto refused = run({"intent", "StartMeasurement"}, R"({"ok":false,"message":"\u001b[2JNein"})");
  EXPECT_EQ(refused.errorOutput, "\\x1B[2JNein\n");
}

TEST_F(IntentCommandLineTest, TellsMalformedCommandsApartFromLinks) {
  using Kind = platform::CommandLineHandler::Kind;
  struct Case {
    std::vector<std::string> arguments;
    Kind kind;
  };
  const Case cases[] = {
      {{}, Kind::notACommand},
      {{"vesmiroapp://scan?json=e30"}, Kind::notACommand},
      {{"intent", "OpenRoom", "--room", "r1"}, Kind::withWindow},
      {{"intent"}, Kind::withoutWindow},
      {{"intent", "Loeschen"}, Kind::withoutWindow},
      {{"intent", "OpenRoom", "--farbe", "rot"}, Kind::withoutWindow},
      {{"intent", "OpenRoom", "--room"}, Kind::withoutWindow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commandLine_.classify(c.arguments), c.kind) << ::testing::PrintToString(c.arguments);
    if (c.kind != Kind::withoutWindow) continue;
    auto outcome = run(c.arguments);
    EXPECT_EQ(outcome.exitStatus, 2) << ::testing::PrintToString(c.arguments);
    EXPECT_TRUE(outcome.errorOutput.ends_with(kCommandUsage)) << outcome.errorOutput;
  }
}

TEST_F(IntentCommandLineTest, RunsPageIntentsAndSavesExportsWithoutOverwriting) {
  auto opened = run({"intent", "OpenRoom", "--room", "r1", "--step", "eq"}, R"({"ok":true})");
  EXPECT_EQ(opened.exitStatus, 0);
  EXPECT_EQ(opened.output, "");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0], (platform::WebView::FunctionArguments{
                           {"action", "openRoom"}, {"paramsJson", R"({"id":"r1","step":"eq"})"}}));

  auto refused = run({"intent", "StartMeasurement"}, R"({"ok":false,"message":"Kein Mikrofon."})");
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.errorOutput, "Kein Mikrofon.\n");

  // The page suggests a path; only its last part names the file, in the caller's folder.
  auto exported = run({"intent", "ExportRoom", "--room", "r2"},
                      R"({"ok":true,"name":"../../Bad.json","text":"{\"raum\":\"Bad\"}"})");
  const auto target = folder_.path() / "Bad.json";
  EXPECT_EQ(exported.exitStatus, 0) << exported.errorOutput;
  EXPECT_EQ(exported.output, target.string() + "\n");
  std::ifstream file(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), R"({"raum":"Bad"})");

  auto again = run({"intent", "ExportRoom", "--room", "r2"}, R"({"ok":true,"text":"neu"})");
  EXPECT_EQ(again.exitStatus, 0) << again.errorOutput;
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "Vesmiro Raum.json"));
  auto twice = run({"intent", "ExportRoom", "--room", "r2"}, R"({"ok":true,"text":"neu"})");
  EXPECT_EQ(twice.exitStatus, 1) << "an existing file was overwritten";

  auto chosen = run({"intent", "ExportRoom", "--room", "r2", "--file", "mein.json"},
                    R"({"ok":true,"name":"Bad.json","text":"x"})");
  EXPECT_EQ(chosen.output, (folder_.path() / "mein.json").string() + "\n");
}

TEST_F(IntentCommandLineTest, OpensOnlyUtf8FilesAndNeverSendsTheOthersToThePage) {
  std::ofstream(folder_.path() / "raum.json") << R"({"name":"K\u00fcche"})";
  std::ofstream(folder_.path() / "latin1.json") << "{\"name\":\"K\xFC"
                                                   "che\"}";

  auto opened = run({"intent", "OpenFile", "--file", "raum.json"}, R"({"ok":true})");
  EXPECT_EQ(opened.exitStatus, 0) << opened.errorOutput;
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(json::parse(calls_[0][1].second),
            (json{{"name", "raum.json"}, {"text", R"({"name":"K\u00fcche"})"}}));

  for (const char* file : {"latin1.json", "fehlt.json"}) {
    auto refused = run({"intent", "OpenFile", "--file", file}, R"({"ok":true})");
    EXPECT_EQ(refused.exitStatus, 1) << file;
    EXPECT_EQ(refused.errorOutput, "Diese Datei kann Vesmiro nicht lesen.\n") << file;
  }
  EXPECT_EQ(calls_.size(), 1u);
}

// A FIFO without a writer would block the reader for good, /dev/zero would fill the memory: only
// regular files up to the page's own cap are read, and the answer says why in German.
TEST_F(IntentCommandLineTest, ReadsOnlyRegularFilesUpToThePagesCap) {
  const auto fifo = folder_.path() / "warteschlange";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    std::ofstream large(folder_.path() / "gross.txt", std::ios::binary);
    large << std::string(kMaxIntentFileBytes + 1, 'a');
  }
  struct Case {
    std::string file;
    std::string_view text;
  } cases[] = {
      {fifo.string(), kNotARegularFileText},
      {"/dev/zero", kNotARegularFileText},
      {folder_.path().string(), kNotARegularFileText},
      {"gross.txt", kFileTooLargeText},
  };
  for (const auto& c : cases) {
    auto refused = run({"intent", "OpenFile", "--file", c.file}, R"({"ok":true})");
    EXPECT_EQ(refused.exitStatus, 1) << c.file;
    EXPECT_EQ(refused.errorOutput, std::string(c.text) + "\n") << c.file;
  }
  EXPECT_TRUE(calls_.empty());
  // At the cap itself the file is read whole.
  std::filesystem::resize_file(folder_.path() / "gross.txt", kMaxIntentFileBytes);
  EXPECT_EQ(readIntentFile(folder_.path() / "gross.txt").value_or("").size(), kMaxIntentFileBytes);
}

}  // namespace
}  // namespace vesmiro::services

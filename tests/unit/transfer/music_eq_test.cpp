/*
 * Sends JSON requests through the bridge's decoder to MusicEQ and checks the encoded reply
 * together with what the request left behind: scripts sent, launches, log lines and preference
 * files. An apply with "bands" goes to the player as a script, while one with "presets" edits the
 * preference files and quits and relaunches a player that is running. Script host, workspace and
 * log are test doubles, but the preference files are real ones in a temporary folder. A test sets
 * up the player and the scripted answer first, sends the request, then inspects the traces.
 * Replies to an apply carry a "before" object, which the tests send back as a restore.
 */
#include "transfer/music_eq.h"

#include "bridge/equalizer_messages.h"
#include "music_plist_files.h"
#include "platform/linux/preference_domains_plist.h"
#include "platform/linux/script_host_linux.h"
#include "platform/testing/fake_workspace.h"
#include "platform/testing/recording_system_log.h"
#include "platform/testing/scripted_script_host.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesmiro::transfer {
namespace {

using nlohmann::json;
using platform::ScriptError;

constexpr const char* kMusic = "com.apple.Music";
constexpr const char* kQuit = "tell application id \"com.apple.Music\" to quit";
const std::filesystem::path kInstalled = "/Applications/Music.app";

// The page's request through the bridge's decoding and the reply as the page receives it.
json pageReply(MusicEQ& equalizer, const std::string& id, const json& body) {
  return bridge::encodeMusicEqReply(id, equalizer.answer(bridge::decodeMusicEqRequest(body)));
}

// Counts up by one from the first value, so tenBands(-5) gives -5 to 4. Every band differs, which
// makes a swapped or shifted band show up in a comparison.
json tenBands(double first) {
  json values = json::array();
  for (int band = 0; band < 10; ++band) values.push_back(first + band);
  return values;
}

// The script text inside the time-out every run gets.
std::string inner(const std::string& sent) {
  // The check is an EXPECT because ASSERT cannot be used in a function that returns a value. A
  // wrong wrapper is therefore recorded and the function still goes on to cut.
  const std::string head = "with timeout of 15 seconds\n";
  const std::string tail = "\nend timeout";
  EXPECT_TRUE(sent.starts_with(head) && sent.ends_with(tail)) << sent;
  return sent.substr(head.size(), sent.size() - head.size() - tail.size());
}

class MusicEqTest : public ::testing::Test {
 protected:
  // The player quits when told to, unless `refusesToQuit`; other scripts get `answer`.
  std::expected<std::string, ScriptError> respond(const std::string& sent) {
    // A refused quit still returns success with empty text. The only sign of the refusal is that
    // the workspace goes on reporting the player as running, so MusicEQ has to look there and not
    // at the script's result.
    if (inner(sent) == kQuit) {
      if (!refusesToQuit) workspace.setRunning(kMusic, false);
      return std::string();
    }
    return answer;
  }

  // Passes each script through inner(), so reading the list also checks the time-out wrapper of
  // every script sent so far. The order is that of sending, which is why tests take back() as the
  // latest.
  std::vector<std::string> sentScripts() const {
    std::vector<std::string> texts;
    for (const auto& sent : scripts.scripts()) texts.push_back(inner(sent));
    return texts;
  }

  // Replaces the whole file with this one key. The first preset turns into the leading record, so
  // tests that need named presets put one with an empty name in front.
  void writeStore(const std::vector<MusicPreset>& presets) {
    testing::writePlistFile(domains.fileOf("com.apple.Music.eq"),
                            {{"eqps:129:EQPresets", testing::presetStore(presets)}});
  }
  // Call this only once a store has been written: the optional is dereferenced unchecked, and a
  // missing key or a value of another kind throws.
  std::vector<std::uint8_t> storeOnDisk() const {
    auto values = testing::readPlistFile(domains.fileOf("com.apple.Music.eq"));
    return std::get<std::vector<std::uint8_t>>(values->at("eqps:129:EQPresets"));
  }
  // A file that is missing or not a binary dictionary counts as empty here, so the failure appears
  // at the caller's at() as an exception.
  testing::FileValues playerOnDisk() const {
    return testing::readPlistFile(domains.fileOf("com.apple.Music"))
        .value_or(testing::FileValues{});
  }

  // Stays in force until a test assigns another value, so several requests in a row can get the
  // same answer. It starts as a success with empty text.
  std::expected<std::string, ScriptError> answer = std::string();
  bool refusesToQuit = false;
  // Members are built in this order and destroyed in reverse. The folder has to come before the
  // domains that take its path, the domains before the presets, and the equalizer last because it
  // is handed four of the others.
  vesmiro::testing::TemporaryFolder folder;
  // The lambda reads `answer` and `refusesToQuit` when a script runs, not when the fixture is
  // built, so tests can change them between requests.
  platform::testing::ScriptedScriptHost scripts{
      [this](const std::string& sent) { return respond(sent); }};
  platform::testing::FakeWorkspace workspace;
  platform::linux_backend::PlistPreferenceDomains domains{folder.path()};
  MusicPresets presets{domains};
  platform::testing::RecordingSystemLog log;
  // Short waits keep the refusing-player test quick: 100 ms at 5 ms a poll leaves room for about
  // 20 looks before giving up.
  MusicEQ equalizer{scripts, workspace, presets, log,
                    MusicEQ::Options{.quitTimeout = std::chrono::milliseconds(100),
                                     .quitPoll = std::chrono::milliseconds(5),
                                     .quitSettle = std::chrono::milliseconds(0)}};
};

// Both kinds of apply check their input before acting. The two texts tell them apart: a body with
// a "presets" key gets the one that speaks of each preset, even if the list is empty or not a
// list.
TEST_F(MusicEqTest, BandsThatAreNotTenFiniteValuesFailBeforeAnyScript) {
  json nine = tenBands(0);
  nine.erase(9);
  // Nine numbers and a text make ten entries, so a check of the count alone would let this
  // through.
  json withText = nine;
  withText.push_back("3");
  // In these JSON literals the outermost braces after "presets" make the array and the next ones
  // the preset object. The case with the trailing 3 shows that one bad entry turns down the whole
  // request, although the preset before it is valid.
  const std::pair<json, const char*> cases[] = {
      {{{"op", "apply"}, {"bands", nine}}, "Zehn Bänder werden gebraucht."},
      {{{"op", "apply"}, {"bands", withText}}, "Zehn Bänder werden gebraucht."},
      {{{"op", "apply"}}, "Zehn Bänder werden gebraucht."},
      {{{"op", "apply"}, {"presets", json::array()}},
       "Zehn Bänder je Voreinstellung werden gebraucht."},
      {{{"op", "apply"}, {"presets", {{{"name", "Bad"}, {"bands", nine}}}}},
       "Zehn Bänder je Voreinstellung werden gebraucht."},
      {{{"op", "apply"}, {"presets", {{{"name", ""}, {"bands", tenBands(0)}}}}},
       "Zehn Bänder je Voreinstellung werden gebraucht."},
      {{{"op", "apply"}, {"presets", {{{"name", "Bad"}, {"bands", tenBands(0)}}, 3}}},
       "Zehn Bänder je Voreinstellung werden gebraucht."},
      {{{"op", "apply"}, {"presets", "Bad"}}, "Zehn Bänder je Voreinstellung werden gebraucht."},
  };
  // With the player running, a direct apply that got past the check would send the quit script, so
  // the empty script list below proves that the check comes first.
  workspace.setRunning(kMusic, true);
  for (const auto& [body, text] : cases) {
    EXPECT_EQ(pageReply(equalizer, "r1", body),
              json({{"event", "musicEq"}, {"id", "r1"}, {"ok", false}, {"message", text}}))
        << body;
  }
  EXPECT_TRUE(scripts.scripts().empty());
  EXPECT_TRUE(workspace.launches().empty());
}

TEST_F(MusicEqTest, ReadingOrPausingAClosedPlayerAnswersAtOnceAndStartsNothing) {
  // The op "status" gets the same answer as a body without an op, and its name changes nothing. A
  // pause reports just that nothing was paused, without the state fields.
  const std::pair<json, json> cases[] = {
      {json::object(), {{"preset", ""}, {"enabled", false}, {"running", false}}},
      {{{"op", "status"}, {"name", "Rock"}},
       {{"preset", ""}, {"enabled", false}, {"running", false}}},
      {{{"op", "pause"}}, {{"paused", false}}},
  };
  for (const auto& [body, fields] : cases) {
    json expected = {{"event", "musicEq"}, {"id", "x"}, {"ok", true}};
    // Merges the case's fields into the common envelope. The whole object is compared, so an
    // additional field in the reply fails too.
    expected.update(fields);
    EXPECT_EQ(pageReply(equalizer, "x", body), expected) << body;
  }
  EXPECT_TRUE(scripts.scripts().empty());
  EXPECT_TRUE(workspace.launches().empty());
}

TEST_F(MusicEqTest, ReadsTheStateAndTheValuesOnlyWhenElevenCameBack) {
  workspace.setRunning(kMusic, true);
  // Four fields split by tabs: preset name, switch, values, and whether the preset is known. The
  // values are split by semicolons and use decimal commas, ten bands and then the preamp, so "1,5"
  // arrives as 1.5 and the eleventh value "-1,25" as a preamp of -1.25.
  answer = "Rock\ttrue\t1,5;2;3;4;5;6;7;8;9;10;-1,25\ttrue";
  EXPECT_EQ(pageReply(equalizer, "a", json::object()),
            json({{"event", "musicEq"},
                  {"id", "a"},
                  {"ok", true},
                  {"preset", "Rock"},
                  {"enabled", true},
                  {"running", true},
                  {"known", true},
                  {"bands", {1.5, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                  {"preamp", -1.25}}));
  EXPECT_EQ(sentScripts().back(), readScript(""));

  // Ten values lack the preamp and twelve have one too many; in both cases bands and preamp are
  // dropped together instead of being passed on in part. The missing fourth field reads as not
  // known.
  for (const char* values : {"1;2;3;4;5;6;7;8;9;10", "1;2;3;4;5;6;7;8;9;10;11;12"}) {
    answer = std::string("Rock\tfalse\t") + values;
    json reply = pageReply(equalizer, "b", {{"op", "read"}, {"name", "Mein \"Raum\""}});
    EXPECT_FALSE(reply.contains("bands")) << values;
    EXPECT_FALSE(reply.contains("preamp")) << values;
    EXPECT_EQ(reply["known"], false) << values;
  }
  // The quotes never reach the script.
  EXPECT_EQ(sentScripts().back(), readScript("Mein Raum"));

  // An empty answer is a success in which nothing was paused; the text "paused" is what turns the
  // flag to true.
  answer = std::string();
  EXPECT_EQ(pageReply(equalizer, "c", {{"op", "pause"}})["paused"], false);
  answer = std::string("paused");
  EXPECT_EQ(pageReply(equalizer, "c", {{"op", "pause"}})["paused"], true);
  EXPECT_EQ(sentScripts().back(), pauseScript());
}

TEST_F(MusicEqTest, AnAppliedPresetsBeforeSentBackAsRestoreUndoesIt) {
  // The fields of an apply answer differ from those of a read: the earlier selection, the earlier
  // switch, the name actually written, then the eleven earlier values. The name written wins over
  // the requested one, so the reply says "Manuell" although "Wohnzimmer" was asked for.
  answer = "Rock\ttrue\tManuell\t1;2;3;4;5;6;7;8;9;10;-1,5";
  json reply = pageReply(
      equalizer, "a",
      {{"op", "apply"}, {"name", "  Wohn\"zimmer "}, {"bands", tenBands(0)}, {"preamp", 2}});
  // The outer spaces and the quote are gone from the name. The expected text comes from
  // applyScript itself, so this checks the arguments passed to it and not the wording of the
  // script.
  EXPECT_EQ(sentScripts().back(), applyScript("Wohnzimmer", 2, std::vector<double>(tenBands(0))));
  EXPECT_EQ(reply, json({{"event", "musicEq"},
                         {"id", "a"},
                         {"ok", true},
                         {"preset", "Manuell"},
                         {"before",
                          {{"preset", "Rock"},
                           {"enabled", true},
                           {"used", "Manuell"},
                           {"bands", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                           {"preamp", -1.5}}}}));

  // "before" is complete as it stands and needs just the op. Its "preset" becomes the selection to
  // return to and its "used" the preset that was written, as the expected RestoreRequest shows.
  json restore = reply["before"];
  restore["op"] = "restore";
  EXPECT_EQ(pageReply(equalizer, "b", restore),
            json({{"event", "musicEq"}, {"id", "b"}, {"ok", true}}));
  EXPECT_EQ(sentScripts().back(),
            restoreScript(RestoreRequest{.safeSelection = "Rock",
                                         .safeWritten = "Manuell",
                                         .bands = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                         .preamp = -1.5,
                                         .enabled = true}));

  // A player that names nothing written: the sanitised name stands in, and no values come back.
  answer = "\tfalse";
  // The request has no name either, so the default "Vesmiro" fills both "preset" and "used". Bands
  // and preamp are left out of "before" instead of being sent as zeros.
  reply = pageReply(equalizer, "c", {{"op", "apply"}, {"bands", tenBands(0)}});
  EXPECT_EQ(reply["preset"], "Vesmiro");
  EXPECT_EQ(reply["before"], json({{"preset", ""}, {"enabled", false}, {"used", "Vesmiro"}}));
}

TEST_F(MusicEqTest, ScriptErrorsReachThePageAsTheirTexts) {
  // Error -10004 has a text of its own that tells the user which preset to create by hand. It
  // names the preset as sanitised, "Küche2" without the slash, because that is the name a repeated
  // apply will use.
  answer = std::unexpected(ScriptError{-10004, "kann nicht"});
  EXPECT_EQ(pageReply(equalizer, "a",
                      {{"op", "apply"}, {"name", "Küche/2"}, {"bands", tenBands(0)}})["message"],
            "Die Musik-App lässt keine neue Voreinstellung anlegen. In Musik › Fenster › Equalizer "
            "einmal „Voreinstellung erstellen“ mit dem Namen „Küche2“ wählen, dann erneut "
            "übertragen.");
  EXPECT_TRUE(log.lines().empty());

  // An error without a text of its own gives the page a general sentence with its number. The
  // player's wording goes to the log, which stayed empty for -10004.
  answer = std::unexpected(ScriptError{2, "Die Musik-App bietet keine Voreinstellung"});
  EXPECT_EQ(pageReply(equalizer, "b", {{"op", "restore"}})["message"],
            "Die Musik-App hat die Werte nicht angenommen (Fehler 2).");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"Vesmiro Musik: 2 Die Musik-App bietet keine Voreinstellung"});

  // Linux's own host: there is no player to answer.
  platform::linux_backend::LinuxScriptHost linuxHost;
  // Built without options, so the default waits apply. It shares the fixture's workspace, presets
  // and log and differs in its script host.
  MusicEQ onLinux(linuxHost, workspace, presets, log);
  EXPECT_EQ(pageReply(onLinux, "c", {{"op", "apply"}, {"bands", tenBands(0)}}),
            json({{"event", "musicEq"},
                  {"id", "c"},
                  {"ok", false},
                  {"message",
                   "Die Musik-App antwortet nicht. Sie einmal öffnen und erneut übertragen."}}));
}

TEST_F(MusicEqTest, ADirectApplyQuitsWritesAndRelaunchesARunningPlayer) {
  // The leading record holds the values -5 to 4 with preamp -3, unlike those of "Bad", so the
  // reply shows which record "before" was taken from.
  writeStore({{.name = "", .preamp = -3, .bands = std::vector<double>(tenBands(-5))},
              {.name = "Bad", .bands = std::vector<double>(tenBands(0))}});
  testing::writePlistFile(domains.fileOf(kMusic),
                          {{"eqName", std::string("Bad")}, {"eqEnabled", false}});
  // The relaunch needs both lines: a running player to quit and an installed path to start again.
  workspace.setRunning(kMusic, true);
  workspace.install(kMusic, kInstalled);

  json reply =
      pageReply(equalizer, "d",
                {{"op", "apply"},
                 {"presets", {{{"name", "Wohnzimmer"}, {"bands", tenBands(1)}, {"preamp", 1.5}}}}});
  // In "before", bands and preamp come from the leading record, while the selection and the switch
  // come from the player's own file. Its "direct" flag travels with it, so the restore below works
  // on the files again.
  EXPECT_EQ(reply, json({{"event", "musicEq"},
                         {"id", "d"},
                         {"ok", true},
                         {"preset", "Wohnzimmer"},
                         {"restarted", true},
                         {"direct", true},
                         {"before",
                          {{"preset", "Bad"},
                           {"enabled", false},
                           {"used", ""},
                           {"direct", true},
                           {"bands", tenBands(-5)},
                           {"preamp", -3}}}}));
  // The quit is the single script of a direct apply; the values reach the player through the files
  // alone.
  EXPECT_EQ(sentScripts(), std::vector<std::string>{kQuit});
  EXPECT_EQ(workspace.launches(), std::vector<std::filesystem::path>{kInstalled});
  // Presets already in the store are kept and the new one is added behind them.
  EXPECT_EQ(testing::storedNames(storeOnDisk()),
            (std::vector<std::string>{"", "Bad", "Wohnzimmer"}));
  EXPECT_EQ(playerOnDisk().at("eqEnabled"), testing::FileValue(true));

  // The "before" sent back restores the leading record, the selection and the switch.
  json restore = reply["before"];
  restore["op"] = "restore";
  // Set to closed so that the restore has nothing to quit or relaunch. The counts of one at the
  // end are then still those of the apply above.
  workspace.setRunning(kMusic, false);
  EXPECT_EQ(pageReply(equalizer, "e", restore),
            json({{"event", "musicEq"}, {"id", "e"}, {"ok", true}}));
  auto leading = decodePresetRecord(splitPresetStore(storeOnDisk()).front());
  EXPECT_EQ(leading.bands, std::vector<double>(tenBands(-5)));
  EXPECT_EQ(leading.preamp, -3);
  EXPECT_EQ(playerOnDisk().at("eqName"), testing::FileValue(std::string("Bad")));
  EXPECT_EQ(playerOnDisk().at("eqEnabled"), testing::FileValue(false));
  // The player was closed: it stays closed.
  EXPECT_EQ(workspace.launches().size(), 1u);
  EXPECT_EQ(sentScripts().size(), 1u);
}

TEST_F(MusicEqTest, AClosedPlayerStaysClosedAndAFailedWriteStillRelaunches) {
  writeStore({{.name = ""}});
  workspace.install(kMusic, kInstalled);
  // The same body is sent twice, first to a closed player and then to a running one whose file
  // cannot be written.
  json direct = {{"op", "apply"}, {"presets", {{{"name", "Bad"}, {"bands", tenBands(0)}}}}};
  EXPECT_EQ(pageReply(equalizer, "a", direct)["restarted"], false);
  EXPECT_TRUE(workspace.launches().empty());
  EXPECT_TRUE(scripts.scripts().empty());

  // A folder where the player's file belongs: the write fails after the quit.
  std::filesystem::remove(domains.fileOf(kMusic));
  // The path has to be cleared first, because create_directories fails where a regular file
  // stands.
  std::filesystem::create_directories(domains.fileOf(kMusic));
  workspace.setRunning(kMusic, true);
  EXPECT_EQ(pageReply(equalizer, "b", direct),
            json({{"event", "musicEq"},
                  {"id", "b"},
                  {"ok", false},
                  {"message", "Die Musik-App ließ sich nicht steuern."}}));
  // The closed player of the first request was not launched, so this one entry belongs to the
  // failed request: the player comes back even though the reply says ok is false. The page gets a
  // general text and the log the exact cause.
  EXPECT_EQ(workspace.launches(), std::vector<std::filesystem::path>{kInstalled});
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "Vesmiro Musik: Die Einstellungen der Musik-App ließen sich nicht "
                             "schreiben."});
}

// The write has to wait until the player is seen to be closed. If it does not close in time, the
// request ends there: the store stays the same byte for byte, and there is no relaunch because the
// player is still open.
TEST_F(MusicEqTest, APlayerThatDoesNotQuitKeepsRunningWithNothingWritten) {
  writeStore({{.name = ""}});
  auto before = storeOnDisk();
  workspace.setRunning(kMusic, true);
  workspace.install(kMusic, kInstalled);
  refusesToQuit = true;
  json reply = pageReply(
      equalizer, "q", {{"op", "apply"}, {"presets", {{{"name", "Bad"}, {"bands", tenBands(0)}}}}});
  EXPECT_EQ(reply["message"],
            "Die Musik-App ließ sich nicht beenden. Bitte Musik selbst beenden und erneut "
            "übertragen.");
  EXPECT_EQ(storeOnDisk(), before);
  EXPECT_TRUE(workspace.launches().empty());
}

TEST_F(MusicEqTest, RepliesJsonCannotCarryBecomeTheUnreadableText) {
  const json unreadable = {{"event", "musicEq"},
                           {"id", "n"},
                           {"ok", false},
                           {"message", "Die Musik-App hat unlesbare Werte geliefert."}};
  // Built by hand and given straight to the encoder, without MusicEQ. JSON has no form for
  // infinity, so one such number replaces the whole reply with the error, although the bands are
  // fine.
  const MusicEqReply nonFinite =
      MusicEqState{.running = true,
                   .values = MusicPresetValues{.bands = std::vector<double>(10, 0),
                                               .preamp = std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(bridge::encodeMusicEqReply("n", nonFinite), unreadable);

  // A name that is not UTF-8 from the player has no JSON form either.
  workspace.setRunning(kMusic, true);
  // The byte 0xFF does not occur in UTF-8, and the escape ends before the "k" because that is no
  // hex digit. The values field is empty, so the name alone causes the error.
  answer = std::string("Ro\xFFk\ttrue\t\tfalse");
  EXPECT_EQ(pageReply(equalizer, "n", json::object()), unreadable);
}

}  // namespace
}  // namespace vesmiro::transfer

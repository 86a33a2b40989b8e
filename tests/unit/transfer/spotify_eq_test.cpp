#include "transfer/spotify_eq.h"
#include "bridge/equalizer_messages.h"
#include "platform/testing/fake_spotify_client.h"
#include "platform/testing/recording_system_log.h"
#include "support/atomic_file.h"
#include "support/temporary_folder.h"
#include "transfer/spotify_store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace vesmiro::transfer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPrefix = "_https://client.test";

// The page's request through the bridge's decoding and the reply as the page receives it.
json answer(SpotifyEQ& equalizer, const std::string& id, const json& body) {
  return bridge::encodeSpotifyEqReply(id, equalizer.handle(bridge::decodeSpotifyEqRequest(body)));
}

class SpotifyEqTest : public ::testing::Test {
 protected:
  SpotifyEqTest()
      : client(folder.path() / "Users", folder.path() / "leveldb"),
        equalizer(client, log, kPrefix,
                  {.quitRequestTimeout = 50ms,
                   .quitWait = 100ms,
                   .quitPoll = 5ms,
                   .afterQuit = 1ms,
                   .pauseTimeout = 50ms}) {}

  fs::path writePrefs(const std::string& account, const std::string& text) {
    return folder.write(fs::path("Users") / (account + "-user") / "prefs", text);
  }
  std::string prefsText(const fs::path& file) { return support::readFile(file).value(); }
  json request(const json& body) { return answer(equalizer, "r1", body); }

  vesmiro::testing::TemporaryFolder folder;
  platform::testing::FakeSpotifyClient client;
  platform::testing::RecordingSystemLog log;
  SpotifyEQ equalizer;
};

const json kPreset = {{"name", "Wohnzimmer"}, {"bands", {3, 0, 0, 0, 0, -2}}};

TEST_F(SpotifyEqTest, MostRecentlyModifiedAccountWinsAndTiesKeepTheEarlier) {
  const fs::path older = writePrefs("aaa", "x=1\n");
  const fs::path newer = writePrefs("bbb", "x=2\n");
  folder.write("Users/ccc/prefs", "not an account folder\n");
  fs::last_write_time(older, fs::file_time_type::clock::now() - 1h);
  EXPECT_EQ(equalizer.findPrefs(), newer);

  fs::last_write_time(older, fs::last_write_time(newer));
  const fs::path first = fs::directory_iterator(folder.path() / "Users")->path();
  const auto found = equalizer.findPrefs();
  ASSERT_TRUE(found);
  // Equal dates: the one the listing gives first stays.
  if (first.filename() != "ccc") {
    EXPECT_EQ(found->parent_path(), first);
  }
}

TEST_F(SpotifyEqTest, ApplyWhileClosedWritesTheFileAndLeavesTheClientClosed) {
  const fs::path prefs = writePrefs("acct",
                                    "ui.zoom=1\n"
                                    "audio.equalizer_v2=false\n"
                                    "audio.equalizer.low_shelf_gain_v2=1073741824\n");
  const json reply = request({{"op", "apply"}, {"presets", {kPreset}}});
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["restarted"], false);
  // No local storage here: the presets were not shown, and the request still succeeds.
  EXPECT_EQ(reply["shown"], false);
  EXPECT_EQ(reply["before"], (json{{"enabled", false}, {"bands", {6, 0, 0, 0, 0, 0}}}));
  EXPECT_EQ(prefsText(prefs),
            "ui.zoom=1\n"
            "audio.equalizer_v2=true\n"
            "audio.equalizer.low_shelf_gain_v2=536870912\n"
            "audio.equalizer.high_shelf_gain_v2=-357913941\n");
  EXPECT_FALSE(client.isRunning());
  EXPECT_EQ(client.quitRequests, 0);
  EXPECT_EQ(client.relaunches, 0);
}

TEST_F(SpotifyEqTest, ApplyWhileRunningQuitsAndRelaunchesAndFillsTheLocalStorage) {
  writePrefs("acct", "");
  folder.write("leveldb/000005.log", "");
  client.running = true;
  const json reply = request({{"op", "apply"}, {"presets", {kPreset}}});
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["restarted"], true);
  EXPECT_EQ(reply["shown"], true);
  EXPECT_EQ(reply["before"]["preset"], "");
  EXPECT_EQ(client.quitRequests, 1);
  EXPECT_EQ(client.relaunches, 1);

  // Undo: the page sends "before" back with a saved preset text.
  const json restored = request(
      {{"op", "restore"}, {"enabled", false}, {"bands", {0, 0, 0, 0, 0, 0}}, {"preset", "{}"}});
  EXPECT_EQ(restored, (json{{"event", "spotifyEq"}, {"id", "r1"}, {"ok", true}}));
  auto values = SpotifyStore::readValues({folder.path() / "leveldb", kPrefix},
                                         {"acct:audio.equalizer.saved_preset"});
  ASSERT_TRUE(values);
  EXPECT_EQ(values->texts[0], "{}");
  EXPECT_EQ(values->highestSequence, 3u);
}

TEST_F(SpotifyEqTest, FailuresAnswerWithTheirTextsAndLeaveTheFileWhole) {
  const struct {
    const char* what;
    json body;
    bool running, refuses, hangs, withPrefs;
    const char* message;
  } cases[] = {
      {"no presets",
       {{"op", "apply"}},
       false,
       false,
       false,
       true,
       "Sechs Bänder je Voreinstellung werden gebraucht."},
      {"empty name",
       {{"op", "apply"}, {"presets", {{{"name", ""}, {"bands", {1, 2, 3, 4, 5, 6}}}}}},
       false,
       false,
       false,
       true,
       "Sechs Bänder je Voreinstellung werden gebraucht."},
      {"five bands",
       {{"op", "apply"}, {"presets", {{{"name", "a"}, {"bands", {1, 2, 3, 4, 5}}}}}},
       false,
       false,
       false,
       true,
       "Sechs Bänder je Voreinstellung werden gebraucht."},
      {"restore with seven bands",
       {{"op", "restore"}, {"bands", {1, 2, 3, 4, 5, 6, 7}}},
       false,
       false,
       false,
       true,
       "Sechs Bänder werden gebraucht."},
      {"not signed in",
       {{"op", "apply"}, {"presets", {kPreset}}},
       false,
       false,
       false,
       false,
       "Spotify ist auf diesem Mac nicht angemeldet: keine Einstellungen gefunden. Spotify "
       "einmal öffnen und anmelden."},
      {"control refused",
       {{"op", "apply"}, {"presets", {kPreset}}},
       true,
       true,
       false,
       true,
       "Vesmiro darf Spotify nicht steuern. In den Systemeinstellungen › Datenschutz & "
       "Sicherheit › Automation bei Vesmiro „Spotify“ einschalten."},
      {"client does not quit",
       {{"op", "apply"}, {"presets", {kPreset}}},
       true,
       false,
       true,
       true,
       "Spotify ließ sich nicht beenden. Bitte Spotify selbst beenden und erneut übertragen."},
  };
  for (const auto& c : cases) {
    vesmiro::testing::TemporaryFolder fresh;
    platform::testing::FakeSpotifyClient fake(fresh.path() / "Users", fresh.path() / "leveldb");
    SpotifyEQ eq(fake, log, kPrefix, {.quitWait = 30ms, .quitPoll = 5ms, .afterQuit = 1ms});
    fake.running = c.running;
    fake.refusesControl = c.refuses;
    fake.quitsWhenAsked = !c.hangs;
    const std::string original = "audio.equalizer_v2=true\n";
    fs::path prefs;
    if (c.withPrefs) prefs = fresh.write("Users/a-user/prefs", original);
    const json reply = answer(eq, "r9", c.body);
    EXPECT_EQ(reply,
              (json{{"event", "spotifyEq"}, {"id", "r9"}, {"ok", false}, {"message", c.message}}))
        << c.what;
    if (c.withPrefs) {
      EXPECT_EQ(prefsText(prefs), original) << c.what;
    }
    EXPECT_EQ(fake.relaunches, 0) << c.what;
  }
}

// A client that the desktop does not see still has its local storage open (another process holds
// LevelDB's lock on it): nothing is written, and the answer is the one for a client that did not
// quit.
TEST_F(SpotifyEqTest, AClientWithItsStorageStillOpenIsNotWrittenBehind) {
  const std::string original = "audio.equalizer_v2=true\n";
  const auto prefs = writePrefs("a", original);
  const auto lockFile = folder.write("leveldb/LOCK", "");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(lockFile.c_str(), O_RDWR);
    flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    char held = fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0 ? '1' : '0';
    (void)::write(ready[1], &held, 1);
    ::pause();
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  const json reply = request({{"op", "apply"}, {"presets", {kPreset}}});
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(held, '1');
  EXPECT_EQ(reply["message"],
            "Spotify ließ sich nicht beenden. Bitte Spotify selbst beenden und erneut übertragen.");
  EXPECT_EQ(prefsText(prefs), original);
}

TEST_F(SpotifyEqTest, UnreadablePrefsAreReportedAndTheClientComesBack) {
  writePrefs("acct", "audio.equalizer_v2=\xFF\n");
  client.running = true;
  const json reply = request({{"op", "apply"}, {"presets", {kPreset}}});
  EXPECT_EQ(reply["message"], "Die Einstellungen von Spotify ließen sich nicht lesen.");
  EXPECT_EQ(client.relaunches, 1);
  EXPECT_EQ(request(json::object())["message"],
            "Die Einstellungen von Spotify ließen sich nicht lesen.");
}

TEST_F(SpotifyEqTest, UnwritablePrefsAreLoggedAndReported) {
  const fs::path prefs = writePrefs("acct", "x=1\n");
  // A full disk as the writer meets it: writes past one byte fail with EFBIG, for root too.
  json reply;
  {
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1, saved.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    reply = request({{"op", "apply"}, {"presets", {kPreset}}});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
  }
  EXPECT_EQ(reply["message"], "Die Einstellungen von Spotify ließen sich nicht schreiben.");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("Vesmiro Spotify: ")) << log.lines()[0];
  EXPECT_EQ(prefsText(prefs), "x=1\n");
}

TEST_F(SpotifyEqTest, ReadingNeverStartsTheClient) {
  EXPECT_EQ(request({{"op", "read"}}), (json{{"event", "spotifyEq"},
                                             {"id", "r1"},
                                             {"found", false},
                                             {"running", false},
                                             {"ok", true}}));
  writePrefs("acct", "audio.equalizer_v2=true\naudio.equalizer.high_peak_gain_v2=-1073741824\n");
  EXPECT_EQ(request(json::object()), (json{{"event", "spotifyEq"},
                                           {"id", "r1"},
                                           {"found", true},
                                           {"running", false},
                                           {"enabled", true},
                                           {"bands", {0, 0, 0, 0, -6, 0}},
                                           {"ok", true}}));
  EXPECT_EQ(client.relaunches, 0);
  EXPECT_EQ(client.quitRequests, 0);
}

TEST_F(SpotifyEqTest, PauseAnswersWhetherPlaybackWasPaused) {
  EXPECT_EQ(request({{"op", "pause"}})["paused"], false);
  EXPECT_EQ(client.pauses, 0);  // Not running: answered at once.
  client.running = true;
  client.playing = true;
  EXPECT_EQ(request({{"op", "pause"}})["paused"], true);
  EXPECT_EQ(request({{"op", "pause"}})["paused"], false);
}

}  // namespace
}  // namespace vesmiro::transfer

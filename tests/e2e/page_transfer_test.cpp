// The page's transfers through the real program: the equalizer into the streaming client's own
// files, made and read back by the real LevelDB library, and the backup of the page's data
// through the program's store and back. Small harness pages drive the page's own modules, since
// neither step has a desktop action.

#include "program_test.h"

#include <leveldb/db.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesmiro::testing {
namespace {

namespace fs = std::filesystem;

// The harness's own lines, without the diagnosis marker, by their first word.
using Report = std::map<std::string, std::string>;

class PageTransferTest : public ProgramTest {
 protected:
  // Runs the program once on a copy of the page with `harness` as its start page; answers what
  // the harness reported.
  Report runHarness(const std::string& harness) {
    const fs::path source(VESMIRO_SOURCE_DIR);
    fs::copy(source / "web", webRoot_.path(), fs::copy_options::recursive);
    const fs::path pages = source / "tests/e2e/pages/page";
    fs::copy_file(pages / (harness + ".html"), webRoot_.path() / "index.html",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(pages / (harness + ".js"), webRoot_.path() / (harness + ".js"));
    fs::copy_file(pages / "messung.json", webRoot_.path() / "messung.json");
    writeDefaults({{"ServerPort", freePort()}});
    program_ = std::make_unique<ProcessGroup>(
        std::vector<std::string>{"xvfb-run", "-a", VESMIRO_PROGRAM, "-diagnose-exit", "--web-root",
                                 webRoot_.path().string()},
        home_.environment(),
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS", "VESMIRO_WEB_ROOT", "DISPLAY",
                                 "WAYLAND_DISPLAY"},
        home_.root() / "program-output.txt");
    EXPECT_EQ(waitForExit(std::chrono::seconds(90)), 0) << program_->output();
    Report report;
    for (const auto& line : diagnosisLines()) {
      const auto space = line.find(' ');
      report[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    EXPECT_FALSE(report.contains("fehler")) << report["fehler"];
    EXPECT_TRUE(report.contains("fertig")) << program_->output();
    return report;
  }

  TemporaryFolder webRoot_;
};

// Where the client keeps its files in the private home, and under which names.
constexpr const char* kOriginKeyPrefix = "_https://xpui.app.spotify.com";
constexpr const char* kAccount = "kontoa";
constexpr std::array<const char*, 6> kBandNames = {"low_shelf",     "low_peak",  "low_mid_peak",
                                                   "high_mid_peak", "high_peak", "high_shelf"};
constexpr std::array<int, 6> kBandFrequencies = {60, 150, 400, 1000, 2400, 15000};
constexpr double kFullScale = 2147483647.0;

// The client's local-storage key of an entry and its text in the one-byte form.
std::string rawKey(const std::string& name) {
  return std::string(kOriginKeyPrefix) + std::string("\0\1", 2) + std::string(kAccount) + ":" +
         name;
}

std::string latin1Value(const std::string& utf8) {
  std::string raw(1, '\1');
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // Only two-byte sequences (up to U+00FF) occur in these fixtures.
    if (byte >= 0x80)
      raw += static_cast<char>(((byte & 0x1F) << 6) | (utf8[++i] & 0x3F));
    else
      raw += static_cast<char>(byte);
  }
  return raw;
}

std::string fromLatin1Value(const std::string& raw) {
  std::string utf8;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    if (byte < 0x80) {
      utf8 += static_cast<char>(byte);
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

std::unique_ptr<leveldb::DB> openDatabase(const fs::path& folder, bool create) {
  leveldb::Options options;
  options.create_if_missing = create;
  options.paranoid_checks = !create;
  options.compression = leveldb::kSnappyCompression;
  leveldb::DB* opened = nullptr;
  const auto status = leveldb::DB::Open(options, folder.string(), &opened);
  EXPECT_TRUE(status.ok()) << status.ToString();
  return std::unique_ptr<leveldb::DB>(opened);
}

std::map<std::string, std::string> prefsLines(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    values[line.substr(0, equals)] = equals == std::string::npos ? "" : line.substr(equals + 1);
  }
  return values;
}

double roundedToTenths(double gain) { return std::round(std::clamp(gain, -12.0, 12.0) * 10) / 10; }

TEST_F(PageTransferTest, TheStreamingClientGetsTheSixGainsInItsPreferencesAndItsStorage) {
  const fs::path prefs = home_.configHome() / "spotify" / "Users" / "kontoa-user" / "prefs";
  fs::create_directories(prefs.parent_path());
  // A client that was set to +3 dB bass with its equalizer off, among keys it keeps for itself.
  std::ofstream(prefs) << "app.player.volume=5000\n"
                          "audio.equalizer_v2=false\n"
                          "audio.equalizer.low_shelf_gain_v2=536870912\n"
                          "ui.language=\"de\"\n\n";
  const fs::path database = home_.cacheHome() / "spotify" / "Browser" / "Local Storage" / "leveldb";
  fs::create_directories(database);
  const std::string oldSaved = R"({"displayName":"Rock","key":"Rock"})";
  {
    auto db = openDatabase(database, /*create=*/true);
    ASSERT_TRUE(db);
    // Some entries in a table, the newest in the log, as the client leaves them.
    ASSERT_TRUE(db->Put({}, rawKey("audio.equalizer.saved_preset"), latin1Value(oldSaved)).ok());
    ASSERT_TRUE(db->Put({}, rawKey("eq_custom_presets"), latin1Value("[]")).ok());
    db->CompactRange(nullptr, nullptr);
    ASSERT_TRUE(db->Put({}, rawKey("eq_custom_presets"),
                        latin1Value(R"([{"name":"Rock"},{"name":"Vesmiro Küche"}])"))
                    .ok());
  }

  auto report = runHarness("uebertragen");

  // Neither restarted nor left without its list: the plain success of a closed client.
  EXPECT_EQ(report["meldung"], "erfolg An den Streaming-Client übertragen.");
  auto sent = nlohmann::json::parse(report["gesendet"], nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(sent.is_array() && sent.size() == 1u) << report["gesendet"];
  EXPECT_EQ(sent[0]["name"], "Vesmiro Küche");
  const auto gains = sent[0]["bands"].get<std::vector<double>>();
  ASSERT_EQ(gains.size(), 6u);
  ASSERT_TRUE(std::any_of(gains.begin(), gains.end(), [](double g) { return std::abs(g) >= 0.05; }))
      << "a flat fit would pass without anything written";
  std::vector<std::string> shown;
  std::istringstream shownWords(report["gezeigt"]);
  for (std::string word; shownWords >> word;) shown.push_back(word);
  ASSERT_EQ(shown.size(), 6u) << report["gezeigt"];

  // The preferences: the switch on and each gain in the client's scale; its own keys kept.
  const auto values = prefsLines(readWhole(prefs));
  EXPECT_EQ(values.at("audio.equalizer_v2"), "true");
  EXPECT_EQ(values.at("app.player.volume"), "5000");
  EXPECT_EQ(values.at("ui.language"), "\"de\"");
  for (std::size_t band = 0; band < 6; ++band) {
    const std::string key = std::string("audio.equalizer.") + kBandNames[band] + "_gain_v2";
    const double clamped = std::clamp(gains[band], -12.0, 12.0);
    if (std::abs(clamped) < 0.05) {
      EXPECT_FALSE(values.contains(key)) << key;
      continue;
    }
    ASSERT_TRUE(values.contains(key)) << key;
    const double stored = std::stod(values.at(key));
    EXPECT_EQ(stored, std::round(clamped / 12 * kFullScale)) << key;
    // What the card showed is what the client reads back.
    std::string text = shown[band];
    std::replace(text.begin(), text.end(), ',', '.');
    EXPECT_NEAR(std::stod(text), roundedToTenths(stored / kFullScale * 12), 1e-9) << key;
  }

  // The storage, read by the library with every checksum verified.
  auto db = openDatabase(database, /*create=*/false);
  ASSERT_TRUE(db);
  std::string raw;
  ASSERT_TRUE(db->Get({}, rawKey("audio.equalizer.saved_preset"), &raw).ok());
  ASSERT_EQ(raw.front(), '\1');
  auto saved = nlohmann::json::parse(fromLatin1Value(raw), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << fromLatin1Value(raw);
  EXPECT_EQ(saved["displayName"], "Vesmiro Küche");
  EXPECT_EQ(saved["key"], "Vesmiro Küche");
  ASSERT_TRUE(saved["filters"].is_array() && saved["filters"].size() == 6u) << saved.dump();
  for (std::size_t band = 0; band < 6; ++band) {
    const auto& filter = saved["filters"][band];
    EXPECT_EQ(filter["frequency"], kBandFrequencies[band]) << band;
    EXPECT_NEAR(filter["gain"].get<double>(), roundedToTenths(gains[band]), 1e-9) << band;
    EXPECT_EQ(filter["key"], std::string("audio.equalizer.") + kBandNames[band] + "_gain_v2");
  }
  ASSERT_TRUE(db->Get({}, rawKey("eq_custom_presets"), &raw).ok());
  auto custom = nlohmann::json::parse(fromLatin1Value(raw), nullptr, false);
  // The client's own preset stays first; the earlier one of the same name is replaced.
  ASSERT_TRUE(custom.is_array() && custom.size() == 2u) << fromLatin1Value(raw);
  EXPECT_EQ(custom[0], nlohmann::json({{"name", "Rock"}}));
  EXPECT_EQ(custom[1]["name"], "Vesmiro Küche");
  EXPECT_EQ(custom[1]["filters"], saved["filters"]);

  // "Zurück" gets what the client held before: the room keeps it.
  auto before = nlohmann::json::parse(report["vorher"], nullptr, false);
  EXPECT_EQ(
      before,
      nlohmann::json({{"enabled", false}, {"bands", {3.0, 0, 0, 0, 0, 0}}, {"preset", oldSaved}}))
      << report["vorher"];
}

// Decompresses with the system's gzip, which has never seen our writer.
std::string gunzip(const fs::path& file) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      ::popen(("gzip -dc < '" + file.string() + "'").c_str(), "r"), ::pclose);
  std::string text;
  std::array<char, 4096> buffer{};
  for (std::size_t got;
       pipe && (got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;)
    text.append(buffer.data(), got);
  return text;
}

TEST_F(PageTransferTest, APageBackupIsListedDownloadedAndRestoredToTheSameData) {
  auto report = runHarness("sicherung");

  auto saved = nlohmann::json::parse(report["gesichert"], nullptr, false);
  ASSERT_TRUE(saved.is_object() && saved["datei"].is_string()) << report["gesichert"];
  const std::string name = saved["datei"];
  auto state = nlohmann::json::parse(report["stand"], nullptr, false);
  ASSERT_TRUE(state.is_object()) << report["stand"];
  auto data = nlohmann::json::parse(state.value("vesmiro-daten-v1", ""), nullptr, false);
  ASSERT_TRUE(data.is_object());
  ASSERT_EQ(data["rooms"].size(), 1u);
  EXPECT_EQ(data["rooms"][0]["name"], "Küche");
  EXPECT_EQ(data["rooms"][0]["measurements"].size(), 1u);

  auto listed = nlohmann::json::parse(report["liste"], nullptr, false);
  ASSERT_TRUE(listed.is_array()) << report["liste"];
  ASSERT_EQ(listed.size(), 1u) << report["liste"];
  EXPECT_EQ(listed[0]["name"], name);
  EXPECT_EQ(listed[0]["art"], "tag");
  EXPECT_EQ(listed[0]["bytes"], saved["bytes"]);

  // The page's data after the restore is what it was when the backup was made.
  EXPECT_EQ(report["wiederhergestellt"], report["stand"]);
  // And the state that the restore replaced was kept as its own backup.
  auto after = nlohmann::json::parse(report["danach"], nullptr, false);
  ASSERT_TRUE(after.is_array()) << report["danach"];
  std::vector<std::string> kinds;
  for (const auto& entry : after) kinds.push_back(entry.value("art", ""));
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"tag", "vorher"})) << report["danach"];

  // The stored file is an ordinary gzip file holding the page's envelope.
  fs::path file;
  for (const auto& entry : fs::recursive_directory_iterator(home_.root()))
    if (entry.path().filename() == name) file = entry.path();
  ASSERT_FALSE(file.empty()) << name;
  auto envelope = nlohmann::json::parse(gunzip(file), nullptr, false);
  ASSERT_TRUE(envelope.is_object()) << file;
  EXPECT_EQ(envelope["schema"], "vesmiro-backup-v1");
  EXPECT_EQ(envelope["art"], "tag");
  EXPECT_EQ(envelope["storage"], state);
}

}  // namespace
}  // namespace vesmiro::testing

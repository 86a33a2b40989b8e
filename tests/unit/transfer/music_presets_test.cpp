#include "transfer/music_presets.h"

#include "music_plist_files.h"
#include "platform/linux/preference_domains_plist.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

namespace vesmiro::transfer {
namespace {

using testing::FileValues;
using testing::presetStore;
using testing::readPlistFile;
using testing::storedNames;
using testing::writePlistFile;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kStoreMissing =
    "Die Voreinstellungen der Musik-App wurden nicht gefunden. Musik einmal öffnen, im Equalizer "
    "einen Regler bewegen und erneut übertragen.";
constexpr const char* kNotWritten = "Die Einstellungen der Musik-App ließen sich nicht schreiben.";

std::vector<double> bands(double first) {
  std::vector<double> values;
  for (int band = 0; band < 10; ++band) values.push_back(first + band);
  return values;
}

class MusicPresetsTest : public ::testing::Test {
 protected:
  std::filesystem::path equalizerFile() const { return folder.path() / "com.apple.Music.eq.plist"; }
  std::filesystem::path playerFile() const { return folder.path() / "com.apple.Music.plist"; }

  void writeStore(const Bytes& store) {
    writePlistFile(equalizerFile(), {{"eqps:129:EQPresets", store}, {"other", std::string("x")}});
  }
  Bytes storeOnDisk() const {
    auto values = readPlistFile(equalizerFile());
    if (!values || !values->contains("eqps:129:EQPresets")) return {};
    return std::get<Bytes>(values->at("eqps:129:EQPresets"));
  }

  vesmiro::testing::TemporaryFolder folder;
  platform::linux_backend::PlistPreferenceDomains domains{folder.path()};
  MusicPresets presets{domains};
};

TEST_F(MusicPresetsTest, MergesPresetsByNameInFileBrowserOrderBehindTheLeadingRecord) {
  Bytes oldKueche = encodePresetRecord({.name = "Küche", .preamp = 1, .bands = bands(-9)});
  Bytes bad = encodePresetRecord({.name = "Bad", .preamp = 2, .bands = bands(-8)});
  bad[600] = 0x5A;  // bytes we do not know must survive
  Bytes leading = encodeLeadingRecord({.name = "", .preamp = -4, .bands = bands(-5)});
  writeStore(joinPresetStore({leading, oldKueche, bad}));
  writePlistFile(
      playerFile(),
      {{"eqName", std::string("Bad")}, {"eqEnabled", false}, {"volume", std::int64_t(70)}});

  auto previous = presets.writePresets({{.name = "Wohnzimmer", .preamp = 3.456, .bands = bands(1)},
                                        {.name = "Küche", .preamp = -0.125, .bands = bands(2)}});
  ASSERT_TRUE(previous) << previous.error().text;
  EXPECT_EQ(previous->selection, "Bad");
  EXPECT_FALSE(previous->enabled);
  EXPECT_EQ(previous->leading.bands, bands(-5));
  EXPECT_EQ(previous->leading.preamp, -4);

  Bytes store = storeOnDisk();
  EXPECT_EQ(storedNames(store), (std::vector<std::string>{"", "Bad", "Küche", "Wohnzimmer"}));
  auto records = splitPresetStore(store);
  ASSERT_EQ(records.size(), 4u);
  // The leading record carries the first preset's values and still no name.
  EXPECT_EQ(records[0][2], 0);
  EXPECT_EQ(records[0][3], 0);
  EXPECT_EQ(decodePresetRecord(records[0]).bands, bands(1));
  EXPECT_DOUBLE_EQ(decodePresetRecord(records[0]).preamp, 3.46);
  EXPECT_EQ(records[1], bad);
  EXPECT_EQ(decodePresetRecord(records[2]).bands, bands(2));  // the new Küche
  EXPECT_DOUBLE_EQ(decodePresetRecord(records[2]).preamp, -0.13);

  // Read back by libplist: same keys and kinds, and the keys we never set are still there.
  EXPECT_EQ(readPlistFile(equalizerFile())->at("other"), testing::FileValue(std::string("x")));
  FileValues player = *readPlistFile(playerFile());
  EXPECT_EQ(player.at("eqName"), testing::FileValue(std::string("Wohnzimmer")));
  EXPECT_EQ(player.at("eqEnabled"), testing::FileValue(true));
  EXPECT_EQ(player.at("volume"), testing::FileValue(std::int64_t(70)));
}

TEST_F(MusicPresetsTest, OrdersNamesCaseInsensitivelyWithNumbersByValueAndUmlautsInPlace) {
  writeStore(presetStore({{.name = ""}}));
  std::vector<MusicPreset> given;
  for (const char* name :
       {"Raum 10", "Zimmer", "raum 2", "Kuchen", "Küche", "Kiste", "Äpfel", "Bad"})
    given.push_back({.name = name, .bands = bands(0)});
  ASSERT_TRUE(presets.writePresets(given));
  EXPECT_EQ(storedNames(storeOnDisk()),
            (std::vector<std::string>{"", "Äpfel", "Bad", "Kiste", "Küche", "Kuchen", "raum 2",
                                      "Raum 10", "Zimmer"}));
}

TEST_F(MusicPresetsTest, RefusesWhatItCannotMergeInto) {
  struct Case {
    const char* label;
    std::optional<FileValues> file;
    std::vector<MusicPreset> given;
    const char* text;
  };
  const std::vector<MusicPreset> one = {{.name = "Bad", .bands = bands(0)}};
  const Case cases[] = {
      {"no presets given",
       FileValues{{"eqps:129:EQPresets", presetStore({{.name = ""}})}},
       {},
       "Keine Voreinstellung zum Übertragen."},
      {"no file", std::nullopt, one, kStoreMissing},
      {"1000 bytes", FileValues{{"eqps:129:EQPresets", Bytes(1000, 0)}}, one, kStoreMissing},
      {"empty store", FileValues{{"eqps:129:EQPresets", Bytes()}}, one, kStoreMissing},
      {"a text, not data", FileValues{{"eqps:129:EQPresets", std::string("x")}}, one,
       kStoreMissing},
  };
  for (const auto& testCase : cases) {
    std::filesystem::remove_all(folder.path() / "case");
    platform::linux_backend::PlistPreferenceDomains caseDomains(folder.path() / "case");
    if (testCase.file) writePlistFile(caseDomains.fileOf("com.apple.Music.eq"), *testCase.file);
    auto result = MusicPresets(caseDomains).writePresets(testCase.given);
    ASSERT_FALSE(result) << testCase.label;
    EXPECT_EQ(result.error().text, testCase.text) << testCase.label;
    // Nothing was selected.
    EXPECT_FALSE(std::filesystem::exists(caseDomains.fileOf("com.apple.Music"))) << testCase.label;
  }
}

TEST_F(MusicPresetsTest, FailsWithTheGermanTextWhenAFileCannotBeReplaced) {
  writeStore(presetStore({{.name = ""}}));
  // A folder where the file belongs cannot be renamed over.
  std::filesystem::create_directories(playerFile());
  auto result = presets.writePresets({{.name = "Bad", .bands = bands(0)}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kNotWritten);
  EXPECT_TRUE(std::filesystem::is_directory(playerFile()));
}

TEST_F(MusicPresetsTest, RestorePutsBackTheLeadingRecordOnlyWithTenBands) {
  Bytes bad = encodePresetRecord({.name = "Bad", .bands = bands(3)});
  writeStore(joinPresetStore({encodeLeadingRecord({.name = "alt", .bands = bands(1)}), bad}));

  // Nine bands leave the store alone.
  ASSERT_TRUE(presets.restoreDirect("Bad", false,
                                    MusicPresets::ManualValues{{1, 2, 3, 4, 5, 6, 7, 8, 9}, 5}));
  Bytes unchanged = storeOnDisk();
  EXPECT_EQ(decodePresetRecord(splitPresetStore(unchanged)[0]).bands, bands(1));
  EXPECT_EQ(readPlistFile(playerFile())->at("eqName"), testing::FileValue(std::string("Bad")));
  EXPECT_EQ(readPlistFile(playerFile())->at("eqEnabled"), testing::FileValue(false));

  ASSERT_TRUE(presets.restoreDirect("", true, MusicPresets::ManualValues{bands(-6), -2.5}));
  auto records = splitPresetStore(storeOnDisk());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], encodeLeadingRecord({.name = "", .preamp = -2.5, .bands = bands(-6)}));
  EXPECT_EQ(records[1], bad);
  EXPECT_EQ(readPlistFile(playerFile())->at("eqName"), testing::FileValue(std::string("")));
  EXPECT_EQ(readPlistFile(playerFile())->at("eqEnabled"), testing::FileValue(true));
}

TEST_F(MusicPresetsTest, RestoreWithoutAStoreStillSetsSelectionAndSwitch) {
  ASSERT_TRUE(presets.restoreDirect("Rock", true, MusicPresets::ManualValues{bands(0), 0}));
  EXPECT_FALSE(std::filesystem::exists(equalizerFile()));
  EXPECT_EQ(readPlistFile(playerFile())->at("eqName"), testing::FileValue(std::string("Rock")));
}

}  // namespace
}  // namespace vesmiro::transfer

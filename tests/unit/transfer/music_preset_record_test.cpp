/*
 * Pins the byte format of the player's presets: fixed records of 636 bytes with a UTF-16 name and
 * gains in hundredths, high byte first. Gains pass through storedGain into a record, and records
 * are joined into a store; reading goes the other way, from splitPresetStore to
 * decodePresetRecord. The layout is compared with bytes written out by hand, because a round trip
 * alone would miss an error made equally in both directions.
 */
#include "transfer/music_preset_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesmiro::transfer {
namespace {

TEST(MusicPresetRecord, StoreSplitsOnlyIntoWholeRecords) {
  // 1272 is twice 636 and gives two records. One byte more gives none at all, not two and a
  // remainder, and 635 is one byte short.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 0},    {636, 1}, {1272, 2},
                                                       {1000, 0}, {635, 0}, {1273, 0}};
  for (auto [bytes, records] : cases) {
    std::vector<std::uint8_t> store(bytes, 7);
    auto split = splitPresetStore(store);
    EXPECT_EQ(split.size(), records) << bytes << " bytes";
    if (!split.empty()) {
      EXPECT_EQ(joinPresetStore(split), store) << bytes << " bytes";
    }
  }
}

TEST(MusicPresetRecord, GainsAreHundredthsRoundedAwayFromZeroAndClamped) {
  // 3.456 becomes 345.6 and rounds to 346. 0.125 is exact in binary, so 12.5 is a true tie and
  // goes to 13, with -13 on the other side. 20 would be 2000 and is held at 1200, which stands for
  // 12.
  const std::pair<double, std::int16_t> cases[] = {{3.456, 346},     {-0.125, -13}, {0.125, 13},
                                                   {20, 1200},       {-20, -1200},  {12, 1200},
                                                   {-11.994, -1199}, {0, 0}};
  for (auto [gain, stored] : cases) EXPECT_EQ(storedGain(gain), stored) << "gain " << gain;
}

TEST(MusicPresetRecord, EncodesTheKnownLayout) {
  auto record = encodePresetRecord(
      MusicPreset{.name = "Bad", .preamp = -1.5, .bands = {1, 2, 3, 4, 5, 6, 7, 8, 9, -12, 11}});
  ASSERT_EQ(record.size(), kPresetRecordSize);
  // The name starts at byte 4 and has room for 255 units of two bytes, 4 + 510 = 514, which is
  // where the preamp begins. Ten bands follow from 516, and the rest stays zero.
  std::vector<std::uint8_t> expected(kPresetRecordSize, 0);
  expected[1] = 1;
  expected[3] = 3;  // three UTF-16 units
  expected[5] = 'B';
  expected[7] = 'a';
  expected[9] = 'd';
  expected[514] = 0xFF;  // -150
  expected[515] = 0x6A;
  // For band 8 the value is 900, or 0x0384, so 0x03 goes to byte 532 and 0x84 to 533.
  for (int band = 0; band < 9; ++band) {
    int hundredths = (band + 1) * 100;
    expected[516 + 2 * band] = std::uint8_t(hundredths >> 8);
    expected[517 + 2 * band] = std::uint8_t(hundredths & 0xFF);
  }
  expected[534] = 0xFB;  // -1200; the eleventh band is ignored
  expected[535] = 0x50;
  EXPECT_EQ(record, expected);

  auto leading = encodeLeadingRecord(MusicPreset{.name = "Bad", .bands = {}});
  EXPECT_EQ(leading[2], 0);
  EXPECT_EQ(leading[3], 0);
  EXPECT_EQ(leading[5], 'B');  // the units stay; only the length says none
}

TEST(MusicPresetRecord, NamesAreCutTo255UnitsAndReadBackTolerantly) {
  auto longName = encodePresetRecord(MusicPreset{.name = std::string(300, 'x')});
  EXPECT_EQ(longName[2] * 256 + longName[3], 255);
  EXPECT_EQ(decodePresetRecord(longName).name, std::string(255, 'x'));

  // A cut through a surrogate pair leaves half a character, which reads as U+FFFD.
  auto halfPair = encodePresetRecord(MusicPreset{.name = std::string(254, 'y') + "😀"});
  EXPECT_EQ(decodePresetRecord(halfPair).name, std::string(254, 'y') + "\uFFFD");

  // Another writer's length above 255 is read as 255.
  auto record = encodePresetRecord(MusicPreset{.name = std::string(255, 'z')});
  // 0x012C is 300. Reading that many units would run past the name into the gains from byte 514
  // on.
  record[2] = 0x01;
  record[3] = 0x2C;
  EXPECT_EQ(decodePresetRecord(record).name, std::string(255, 'z'));

  // Nine bands go in and ten come out, the missing one as 0. The gains return rounded to
  // hundredths, so 3.456 reads back as 3.46.
  auto roundTrip = decodePresetRecord(encodePresetRecord(
      MusicPreset{.name = "Küche 2", .preamp = 3.456, .bands = {-0.125, 1, 2, 3, 4, 5, 6, 7, 8}}));
  EXPECT_EQ(roundTrip.name, "Küche 2");
  EXPECT_DOUBLE_EQ(roundTrip.preamp, 3.46);
  EXPECT_EQ(roundTrip.bands, (std::vector<double>{-0.13, 1, 2, 3, 4, 5, 6, 7, 8, 0}));
}

}  // namespace
}  // namespace vesmiro::transfer

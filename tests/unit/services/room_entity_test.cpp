/*
 * Pins down how a room is described in German, how timestamps are read, how a room entity is
 * filled from a summary room, and how rooms are looked up. The query reads its summary through a
 * function, and its results are compared as joined ids.
 */
#include "services/room_entity.h"
#include "services/room_query.h"

#include <gtest/gtest.h>

namespace vesmiro::services {
namespace {

using namespace std::chrono;

// The next step is left out when it is "Fertig", and the deviation is left out unless both values
// are known, as Flur with just the earlier one shows.
TEST(RoomStatusText, SaysProgressNextStepAndBassDeviationWithADecimalComma) {
  struct Case {
    RoomEntity room;
    std::string text;
  };
  // One decimal, with exact halves going to the even digit: -12.25 becomes -12,2. 1234.96 rounds
  // up to 1235,0 and gets no thousands separator.
  const Case cases[] = {
      {{.name = "Studio",
        .stepsDone = 2,
        .steps = 7,
        .nextStep = "Messen",
        .deviationBefore = 6.54,
        .deviationAfter = 2.1},
       "Studio: 2 von 7 Schritten erledigt; als N\u00E4chstes Messen; Abweichung im Bass vorher "
       "6,5 dB, nachher 2,1 dB."},
      {{.name = "Bad", .stepsDone = 7, .steps = 7, .nextStep = "Fertig"},
       "Bad: 7 von 7 Schritten erledigt."},
      {{.name = "Flur", .stepsDone = 3, .steps = 7, .nextStep = "Fertig", .deviationBefore = 4.0},
       "Flur: 3 von 7 Schritten erledigt."},
      {{.name = "Keller",
        .stepsDone = 0,
        .steps = 7,
        .nextStep = "Aufma\u00DF",
        .deviationBefore = -12.25,
        .deviationAfter = 1234.96},
       "Keller: 0 von 7 Schritten erledigt; als N\u00E4chstes Aufma\u00DF; Abweichung im Bass "
       "vorher -12,2 dB, nachher 1235,0 dB."},
  };
  for (const auto& c : cases) EXPECT_EQ(roomStatusText(c.room), c.text) << c.room.name;
}

TEST(ParseInternetDateTime, ReadsWithAndWithoutFractionalSeconds) {
  // 18:30:05 UTC; the accepted texts differ from it by their fraction alone.
  const auto base = sys_days(2026y / March / 1) + 18h + 30min + 5s;
  struct Case {
    const char* text;
    std::optional<SystemMilliseconds> at;
  };
  // The offset is taken off: 19:30:05.5 at +01:00 is 18:30:05.5 UTC. Digits past the millisecond
  // are cut, so .123456 gives 123 ms. A zone, the letter T, a real calendar day and digits after
  // the dot are required.
  const Case cases[] = {
      {"2026-03-01T18:30:05.123Z", base + 123ms},
      {"2026-03-01T18:30:05Z", base},
      {"2026-03-01T19:30:05.5+01:00", base + 500ms},
      {"2026-03-01T18:30:05.123456Z", base + 123ms},
      {"2026-03-01T18:30:05", std::nullopt},
      {"2026-03-01 18:30:05Z", std::nullopt},
      {"2026-02-30T18:30:05Z", std::nullopt},
      {"2026-03-01T18:30:05.Z", std::nullopt},
      {"gestern", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInternetDateTime(c.text), c.at) << c.text;
}

// A measurement date that cannot be read leaves that one value empty and the rest of the room
// intact; a missing later deviation stays missing rather than becoming zero.
TEST(RoomEntity, TakesItsValuesFromTheSummaryRoom) {
  RoomsSummary::Room room{.id = "r1",
                          .name = "Studio",
                          .done = 2,
                          .total = 7,
                          .next = RoomsSummary::Step{"measure", "Messen"},
                          .last = RoomsSummary::Measurement{"kein Datum", "measure"},
                          .deviation = RoomsSummary::Deviation{.before = 6.54}};
  RoomEntity entity = roomEntity(room);
  EXPECT_EQ(entity.nextStep, "Messen");
  EXPECT_EQ(entity.lastMeasurement, std::nullopt);
  EXPECT_EQ(entity.deviationBefore, 6.54);
  EXPECT_EQ(entity.deviationAfter, std::nullopt);
  EXPECT_EQ(roomSubtitle(entity), "2 von 7 Schritten");
}

TEST(RoomQuery, FindsByIdAndByNameIgnoringCaseInSummaryOrder) {
  RoomsSummary summary;
  for (auto [id, name] : {std::pair{"a", "Wohnzimmer"},
                          {"b", "Kinderzimmer"},
                          {"c", "Gro\u00DFe Stra\u00DFe"},
                          {"d", "K\u00FCche"}})
    summary.rooms.push_back({.id = id, .name = name, .done = 0, .total = 7});
  RoomQuery query([&] { return summary; });

  // Joining the ids checks selection and order in one comparison: "ab" means a came before b.
  auto ids = [](const std::vector<RoomEntity>& rooms) {
    std::string text;
    for (const auto& room : rooms) text += room.id;
    return text;
  };
  struct Case {
    const char* text;
    const char* ids;
  };
  // Case folding turns ß into ss, so "strasse" finds "Straße", but ü is not spelled out, so "Kue"
  // finds nothing. Empty text matches no room instead of all of them.
  const Case cases[] = {
      {"wohn", "a"},
      {"ZIMMER", "ab"},
      {"strasse", "c"},
      {"K\u00DCCHE", "d"},
      {"Kue", ""},
      {"", ""},
      // A decomposed "ü" (u + combining diaeresis) finds the composed one.
      {"ku\u0308", "d"},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(query.matching(c.text)), c.ids) << c.text;
  // The order asked for does not count: d, x, a comes back as a, d, and the unknown x is skipped.
  EXPECT_EQ(ids(query.entities({"d", "x", "a"})), "ad");
  EXPECT_EQ(ids(query.suggested()), "abcd");
}

}  // namespace
}  // namespace vesmiro::services

/*
 * Checks the rooms summary on its way from JSON text into stored data and on to widgets and the
 * search index. Decoding is strict, so one broken member rejects the whole text, and the store
 * then keeps what it had. The store tests send each summary in two steps, storing and then
 * refreshing, and count reloads and index rewrites in the doubles. The counts show which changes
 * are worth passing on.
 */
#include "services/rooms_summary.h"
#include "platform/testing/counting_widget_center.h"
#include "platform/testing/memory_defaults.h"
#include "platform/testing/recording_search_index.h"
#include "platform/testing/recording_system_log.h"
#include "services/rooms_summary_store.h"

#include <gtest/gtest.h>
#include <cmath>
#include <nlohmann/json.hpp>

namespace vesmiro::services {
namespace {

using nlohmann::json;
using platform::SearchableRoom;

// Has all the optional members, so tests can remove or damage one at a time.
json studio() {
  return json::parse(R"({"id":"r1","name":"Studio","done":2,"total":7,
    "next":{"key":"measure","title":"Messen"},
    "last":{"at":"2026-03-01T18:30:05.123Z","role":"measure"},
    "deviation":{"before":6.54,"after":2.1}})");
}

// The time is a parameter because a summary that differs in nothing else must count as unchanged.
json summaryWith(json rooms, std::string at = "2026-03-01T18:31:00Z") {
  return json{{"at", at}, {"plan", "pro"}, {"active", "r1"}, {"rooms", std::move(rooms)}};
}

TEST(DecodeRoomsSummary, AnyBrokenRequiredMemberInvalidatesTheWholeSummary) {
  // Starts from a fresh valid summary each time, so a rejection can come from nothing but the one
  // change.
  auto with = [](auto change) {
    json summary = summaryWith(json::array({studio()}));
    change(summary);
    return summary.dump();
  };
  struct Case {
    const char* what;
    std::string text;
  };
  // Optional members may be absent, but once present they must be complete and of the right type:
  // null for "next" is refused just like a missing title.
  const Case cases[] = {
      {"no plan", with([](json& s) { s.erase("plan"); })},
      {"at as number", with([](json& s) { s["at"] = 17; })},
      {"rooms as object", with([](json& s) { s["rooms"] = json::object(); })},
      {"no rooms", with([](json& s) { s.erase("rooms"); })},
      {"active as boolean", with([](json& s) { s["active"] = true; })},
      {"done as text", with([](json& s) { s["rooms"][0]["done"] = "2"; })},
      {"total 7.5", with([](json& s) { s["rooms"][0]["total"] = 7.5; })},
      {"room without id", with([](json& s) { s["rooms"][0].erase("id"); })},
      {"next without title", with([](json& s) { s["rooms"][0]["next"].erase("title"); })},
      {"last without role", with([](json& s) { s["rooms"][0]["last"].erase("role"); })},
      {"deviation before as text",
       with([](json& s) { s["rooms"][0]["deviation"]["before"] = "6"; })},
      {"next as null", with([](json& s) { s["rooms"][0]["next"] = nullptr; })},
      {"room as text", with([](json& s) { s["rooms"][0] = "Studio"; })},
      {"an array", "[]"},
      {"no JSON", "{kaputt"},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodeRoomsSummary(c.text)) << c.what;
}

// Encoding and decoding again must give an equal summary, and absent members must not come back as
// null.
TEST(DecodeRoomsSummary, RoundTripsAndLeavesAbsentOptionalMembersOut) {
  // 7.0 is a whole number in value and is accepted as 7, whereas 7.5 is refused above.
  json bare = json{{"id", "r2"}, {"name", "Wohnzimmer"}, {"done", 7}, {"total", 7.0}};
  json halfDeviation = studio();
  halfDeviation["deviation"] = json{{"after", 1.5}};
  // "x" passes as the time: the decoder wants text there, not a valid date.
  auto decoded = decodeRoomsSummary(
      json{{"at", "x"}, {"plan", "free"}, {"rooms", {bare, halfDeviation}}}.dump());
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(decoded->rooms[0].total, 7);

  json encoded = json::parse(encodeRoomsSummary(*decoded));
  EXPECT_FALSE(encoded.contains("active"));
  EXPECT_EQ(encoded["rooms"][0],
            (json{{"id", "r2"}, {"name", "Wohnzimmer"}, {"done", 7}, {"total", 7}}));
  EXPECT_EQ(encoded["rooms"][1]["deviation"], (json{{"after", 1.5}}));
  auto again = decodeRoomsSummary(encoded.dump());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *decoded);
}

class RoomsSummaryStoreTest : public ::testing::Test {
 protected:
  // Reads the defaults directly instead of asking the store, so a fault in the store's own reading
  // cannot hide one in its writing.
  [[nodiscard]] std::optional<json> stored() const {
    auto document = defaults_.document(kRoomsSummaryKey);
    if (!document) return std::nullopt;
    return json::parse(document->json);
  }
  // Refreshing follows storing, so the consumers are tested against the summary just sent. An
  // invalid summary goes through both steps as well.
  void send(const json& summary) {
    store_.storeSummary(summary.dump());
    store_.refreshConsumers();
  }

  platform::testing::MemoryDefaults defaults_;
  platform::testing::CountingWidgetCenter widgets_;
  platform::testing::RecordingSearchIndex search_;
  platform::testing::RecordingSystemLog log_;
  // Declared last because it is built from the four doubles above it.
  RoomsSummaryStore store_{defaults_, widgets_, search_, log_};
};

TEST_F(RoomsSummaryStoreTest, NothingStoredMeansNoRooms) {
  EXPECT_TRUE(store_.rooms().empty());
  EXPECT_EQ(store_.load(), RoomsSummary{});
  // Valid JSON but not a valid summary, since "at" is a number; it must look like an empty store
  // rather than an error.
  defaults_.setValue(kRoomsSummaryKey, platform::DefaultsDocument{R"({"at":1})"});
  EXPECT_TRUE(store_.rooms().empty()) << "a stored summary that no longer decodes";
}

// The first summary is the yardstick: all table cases go to the same store and must leave that
// document and the reload count as they were.
TEST_F(RoomsSummaryStoreTest, StoresRealChangesOnlyAndKeepsTheOldSummaryForInvalidOnes) {
  const json first = summaryWith(json::array({studio()}));
  send(first);
  ASSERT_TRUE(stored());
  EXPECT_EQ(widgets_.reloads, 1);
  const json firstStored = *stored();

  struct Case {
    const char* what;
    json summary;
    bool stores;
  };
  json onlyAt = summaryWith(json::array({studio()}), "2026-03-02T09:00:00Z");
  json noPlan = first;
  noPlan.erase("plan");
  json doneAsText = first;
  doneAsText["rooms"][0]["done"] = "3";
  json notAnObject = json::array({first});
  // With a new time alone, the stored document keeps its old time. NaN has no JSON form and the
  // library writes it as null, so "done" arrives without a number and the summary is refused.
  const Case cases[] = {
      {"only at changed", onlyAt, false},
      {"plan missing", noPlan, false},
      {"done as text", doneAsText, false},
      {"an array", notAnObject, false},
      {"NaN written as null",
       summaryWith(json::array({json{{"id", "r"}, {"name", "n"}, {"done", NAN}, {"total", 1}}})),
       false},
  };
  for (const auto& c : cases) {
    send(c.summary);
    EXPECT_EQ(*stored(), firstStored) << c.what;
    EXPECT_EQ(widgets_.reloads, 1) << c.what;
  }

  // One more finished step is a real change: it is stored and the widgets reload once more.
  json progressed = first;
  progressed["rooms"][0]["done"] = 3;
  send(progressed);
  EXPECT_EQ(store_.rooms().at(0).stepsDone, 3);
  EXPECT_EQ(widgets_.reloads, 2);
}

TEST_F(RoomsSummaryStoreTest, ARoomWithoutOptionalMembersIsStoredWithoutThem) {
  send(summaryWith(json::array({json{{"id", "r2"}, {"name", "Bad"}, {"done", 0}, {"total", 7}}})));
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->at("rooms").at(0),
            (json{{"id", "r2"}, {"name", "Bad"}, {"done", 0}, {"total", 7}}));
  // Without a next step the room counts as finished for display, even with 0 of 7 steps done.
  EXPECT_EQ(store_.rooms().at(0).nextStep, "Fertig");
}

// Each block changes one thing in the same summary, so the number of rewrites tells which change
// caused one.
TEST_F(RoomsSummaryStoreTest, OnlyIdsAndNamesRewriteTheSearchIndex) {
  json summary = summaryWith(json::array({studio()}));
  send(summary);
  ASSERT_EQ(search_.replacements.size(), 1u);
  EXPECT_EQ(search_.rooms, (std::vector<SearchableRoom>{{"r1", "Studio", "2 von 7 Schritten"}}));

  // The index keeps its old subtitle, "2 von 7 Schritten", until an id or a name changes.
  summary["rooms"][0]["done"] = 3;
  summary["rooms"][0].erase("next");
  send(summary);
  EXPECT_EQ(search_.replacements.size(), 1u) << "progress alone reindexed";

  summary["rooms"][0]["name"] = "Tonstudio";
  send(summary);
  ASSERT_EQ(search_.replacements.size(), 2u);
  EXPECT_EQ(search_.rooms.at(0).name, "Tonstudio");

  // Removing the last room must still cause a rewrite, or the deleted room would stay findable.
  summary["rooms"] = json::array();
  send(summary);
  ASSERT_EQ(search_.replacements.size(), 3u);
  EXPECT_TRUE(search_.rooms.empty()) << "an empty list must empty the search results";
}

TEST_F(RoomsSummaryStoreTest, AFailedReindexIsLoggedAndRetriedWithTheNextSummary) {
  // Makes the next rewrite fail; the attempt is still counted among the replacements.
  search_.failNext = "Index nicht erreichbar";
  const json summary = summaryWith(json::array({studio()}));
  send(summary);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"Vesmiro Spotlight: Index nicht erreichbar"});
  EXPECT_TRUE(search_.rooms.empty());

  // The very same summary again. Nothing in it has changed, so a second attempt happens only if
  // the failed one was not remembered as done.
  send(summary);
  ASSERT_EQ(search_.replacements.size(), 2u);
  EXPECT_EQ(search_.rooms.size(), 1u);
}

}  // namespace
}  // namespace vesmiro::services

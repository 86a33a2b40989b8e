/*
 * Stores incoming summaries in the defaults and passes them on to widgets and desktop search.
 * Storing and indexing are separate steps: storeSummary writes and reloads the widgets, while
 * refreshConsumers reads the stored record back and updates the index. The last signature handed
 * to search is kept in memory only, so each new store starts without one.
 */
#include "services/rooms_summary_store.h"

namespace vesmiro::services {

namespace {

constexpr std::string_view kSearchLogPrefix = "Vesmiro Spotlight: ";

}  // namespace

RoomsSummaryStore::RoomsSummaryStore(platform::Defaults& defaults, platform::WidgetCenter& widgets,
                                     platform::SearchIndex& search, platform::SystemLog& log)
    : defaults_(defaults),
      widgets_(widgets),
      search_(search),
      log_(log),
      alive_(std::make_shared<RoomsSummaryStore*>(this)) {}

// Releasing alive_ makes the weak pointers held by pending search callbacks expire, so a late
// result no longer reaches the store.
RoomsSummaryStore::~RoomsSummaryStore() = default;

void RoomsSummaryStore::storeSummary(std::string_view summaryJson) {
  auto decoded = decodeRoomsSummary(summaryJson);
  if (!decoded) return;
  // With nothing stored, load gives the default summary, so an incoming one with plan "free", no
  // active member and no rooms counts as unchanged.
  if (sameExceptTimeStamp(*decoded, load())) return;
  // Writes the re-encoded summary, not the received text, so members the decoder does not know are
  // dropped. The write comes before the reload because the widgets read this key.
  defaults_.setValue(kRoomsSummaryKey, platform::DefaultsDocument{encodeRoomsSummary(*decoded)});
  widgets_.reloadAllTimelines();
}

void RoomsSummaryStore::refreshConsumers() {
  RoomsSummary summary = load();
  auto signature = searchSignature(summary);
  if (signature == indexedSignature_) return;
  // Recorded before the call, so that a failure reported from within replaceRooms can still clear
  // it.
  indexedSignature_ = std::move(signature);

  std::vector<platform::SearchableRoom> rooms;
  rooms.reserve(summary.rooms.size());
  for (const auto& room : summary.rooms) {
    RoomEntity entity = roomEntity(room);
    rooms.push_back(platform::SearchableRoom{entity.id, entity.name, roomSubtitle(entity)});
  }
  std::weak_ptr<RoomsSummaryStore*> alive = alive_;
  search_.replaceRooms(std::move(rooms), [alive](support::Expected<void> result) {
    auto self = alive.lock();
    if (!self || result) return;
    (*self)->log_.write(std::string(kSearchLogPrefix) + result.error().text);
    // Forgetting what was indexed makes the next summary try again.
    (*self)->indexedSignature_.clear();
  });
}

RoomsSummary RoomsSummaryStore::load() const {
  auto stored = defaults_.value(kRoomsSummaryKey);
  if (!stored) return RoomsSummary{};
  // Older or hand-edited defaults may keep the record as JSON text rather than as an object.
  const auto* text = std::get_if<std::string>(&*stored);
  const auto* document = std::get_if<platform::DefaultsDocument>(&*stored);
  // A value of any other kind counts as nothing stored, as does a record that fails to decode.
  if (!text && !document) return RoomsSummary{};
  auto decoded = decodeRoomsSummary(text ? *text : document->json);
  return decoded ? std::move(*decoded) : RoomsSummary{};
}

std::vector<RoomEntity> RoomsSummaryStore::rooms() const {
  std::vector<RoomEntity> entities;
  // Binding the loop to a member of the temporary summary keeps the whole temporary alive until
  // the loop ends.
  for (const auto& room : load().rooms) entities.push_back(roomEntity(room));
  return entities;
}

}  // namespace vesmiro::services

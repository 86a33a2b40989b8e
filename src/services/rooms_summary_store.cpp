#include "services/rooms_summary_store.h"

namespace vesmiro::services {

namespace {

using nlohmann::json;

constexpr std::string_view kSearchLogPrefix = "Vesmiro Spotlight: ";

}  // namespace

RoomsSummaryStore::RoomsSummaryStore(platform::Defaults& defaults, platform::WidgetCenter& widgets,
                                     platform::SearchIndex& search, platform::SystemLog& log)
    : defaults_(defaults),
      widgets_(widgets),
      search_(search),
      log_(log),
      alive_(std::make_shared<RoomsSummaryStore*>(this)) {}

RoomsSummaryStore::~RoomsSummaryStore() = default;

void RoomsSummaryStore::storeSummary(const json& summary) {
  // A text that is not valid UTF-8 has no JSON form; such a summary is not a valid object
  // graph and is ignored like any other invalid one.
  std::string text;
  try {
    text = summary.dump();
  } catch (const json::exception&) {
    return;
  }
  auto decoded = decodeRoomsSummary(text);
  if (!decoded) return;
  if (sameExceptTimeStamp(*decoded, load())) return;
  defaults_.setValue(kRoomsSummaryKey, json::parse(encodeRoomsSummary(*decoded)));
  widgets_.reloadAllTimelines();
}

void RoomsSummaryStore::refreshConsumers() {
  RoomsSummary summary = load();
  auto signature = searchSignature(summary);
  if (signature == indexedSignature_) return;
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
  auto decoded = decodeRoomsSummary(
      stored->is_string() ? stored->get<std::string>()
                          : stored->dump(-1, ' ', false, json::error_handler_t::replace));
  return decoded ? std::move(*decoded) : RoomsSummary{};
}

std::vector<RoomEntity> RoomsSummaryStore::rooms() const {
  std::vector<RoomEntity> entities;
  for (const auto& room : load().rooms) entities.push_back(roomEntity(room));
  return entities;
}

}  // namespace vesmiro::services

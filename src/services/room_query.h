#pragma once

#include "services/room_entity.h"
#include "services/rooms_summary.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::services {

// Whether `name` contains `text`, ignoring case the way Unicode folds it ("wohn" finds
// "Wohnzimmer", "strasse" finds "Straße"); an empty text is in no name.
[[nodiscard]] bool roomNameContains(std::string_view name, std::string_view text);

// Finds rooms of the stored summary for the intents and desktop search, always in the
// summary's order. Reads the summary afresh on every call.
class RoomQuery {
 public:
  explicit RoomQuery(std::function<RoomsSummary()> loadSummary);

  // The rooms whose id is in `ids`; unknown ids are dropped.
  [[nodiscard]] std::vector<RoomEntity> entities(const std::vector<std::string>& ids) const;
  // The rooms whose name contains `text`.
  [[nodiscard]] std::vector<RoomEntity> matching(std::string_view text) const;
  // Every room, for suggestions and option lists.
  [[nodiscard]] std::vector<RoomEntity> suggested() const;

 private:
  std::function<RoomsSummary()> loadSummary_;
};

}  // namespace vesmiro::services

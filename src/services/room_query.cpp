#include "services/room_query.h"

#include "support/unicode.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace vesmiro::services {

namespace {

// Full case folding maps "ß" to "ss" and "K" to "k"; composing first keeps a decomposed "ü"
// from a pasted name equal to a typed one.
icu::UnicodeString folded(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(support::composeCanonically(text));
  return unicode.foldCase(U_FOLD_CASE_DEFAULT);
}

}  // namespace

bool roomNameContains(std::string_view name, std::string_view text) {
  if (text.empty()) return false;
  return folded(name).indexOf(folded(text)) >= 0;
}

RoomQuery::RoomQuery(std::function<RoomsSummary()> loadSummary)
    : loadSummary_(std::move(loadSummary)) {}

std::vector<RoomEntity> RoomQuery::entities(const std::vector<std::string>& ids) const {
  std::vector<RoomEntity> found;
  for (const auto& room : loadSummary_().rooms)
    if (std::find(ids.begin(), ids.end(), room.id) != ids.end()) found.push_back(roomEntity(room));
  return found;
}

std::vector<RoomEntity> RoomQuery::matching(std::string_view text) const {
  std::vector<RoomEntity> found;
  for (const auto& room : loadSummary_().rooms)
    if (roomNameContains(room.name, text)) found.push_back(roomEntity(room));
  return found;
}

std::vector<RoomEntity> RoomQuery::suggested() const {
  std::vector<RoomEntity> all;
  for (const auto& room : loadSummary_().rooms) all.push_back(roomEntity(room));
  return all;
}

}  // namespace vesmiro::services

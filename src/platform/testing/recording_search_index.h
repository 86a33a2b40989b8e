#pragma once

#include "platform/search_index.h"

#include <optional>
#include <string>
#include <vector>

namespace vesmiro::platform::testing {

// A search index that keeps each replacement and answers it at once, failing the next one
// when the test says so.
class RecordingSearchIndex final : public SearchIndex {
 public:
  void replaceRooms(std::vector<SearchableRoom> rooms,
                    std::function<void(support::Expected<void>)> done) override {
    replacements.push_back(rooms);
    if (failNext) {
      std::string description = *failNext;
      failNext.reset();
      return done(support::fail(std::move(description)));
    }
    this->rooms = std::move(rooms);
    done({});
  }

  // What the index offers now.
  std::vector<SearchableRoom> rooms;
  // Every replacement asked for, in order, failed ones included.
  std::vector<std::vector<SearchableRoom>> replacements;
  std::optional<std::string> failNext;
};

}  // namespace vesmiro::platform::testing

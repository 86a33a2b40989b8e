#pragma once

#include "support/failure.h"

#include <functional>
#include <string>
#include <vector>

namespace vesmiro::platform {

// One room as desktop search lists it.
struct SearchableRoom {
  std::string id;
  std::string name;
  // The line under the name ("2 von 7 Schritten").
  std::string description;

  bool operator==(const SearchableRoom&) const = default;
};

// The rooms the program offers to the desktop's search. Main thread only.
class SearchIndex {
 public:
  virtual ~SearchIndex() = default;
  // Replaces every room the desktop can find by `rooms` (none removes them all). `done` runs
  // on the main thread, with the error's description when the index could not be replaced.
  virtual void replaceRooms(std::vector<SearchableRoom> rooms,
                            std::function<void(support::Expected<void>)> done) = 0;
};

}  // namespace vesmiro::platform

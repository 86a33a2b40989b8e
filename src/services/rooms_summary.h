#pragma once

#include "support/failure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::services {

// The compact summary of the user's rooms that the page sends whenever it changes. The program
// keeps it for desktop search, the command-line intents and the widgets; "at", "plan" and
// "active" are carried, not interpreted.
struct RoomsSummary {
  struct Step {
    std::string key;
    std::string title;
    bool operator==(const Step&) const = default;
  };
  struct Measurement {
    // An internet date-time (RFC 3339), with or without fractional seconds.
    std::string at;
    std::string role;
    bool operator==(const Measurement&) const = default;
  };
  struct Deviation {
    std::optional<double> before;  // dB
    std::optional<double> after;   // dB
    bool operator==(const Deviation&) const = default;
  };
  struct Room {
    std::string id;
    std::string name;
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::optional<Step> next;  // absent when the room is finished
    std::optional<Measurement> last;
    std::optional<Deviation> deviation;
    bool operator==(const Room&) const = default;
  };

  std::string at;
  std::string plan = "free";
  std::optional<std::string> active;
  std::vector<Room> rooms;

  bool operator==(const RoomsSummary&) const = default;
};

// The user-defaults key the summary is kept under; the widgets read it there too.
inline constexpr std::string_view kRoomsSummaryKey = "rooms-summary-v1";

// Reads a summary from its JSON text. Strict: a required member that is missing or of another
// type makes the whole summary invalid, so a half-understood summary never replaces a good one.
[[nodiscard]] support::Expected<RoomsSummary> decodeRoomsSummary(std::string_view json);
// The JSON text of `summary`; absent optional members are left out.
[[nodiscard]] std::string encodeRoomsSummary(const RoomsSummary& summary);

// Whether two summaries differ in anything but their time stamp.
[[nodiscard]] bool sameExceptTimeStamp(const RoomsSummary& a, const RoomsSummary& b);

// What desktop search shows of the rooms: id + U+001F + name per room, in order. Progress does
// not belong in it, so that only a new, removed or renamed room rewrites the search index.
[[nodiscard]] std::vector<std::string> searchSignature(const RoomsSummary& summary);

}  // namespace vesmiro::services

#pragma once

#include "services/rooms_summary.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::services {

using SystemMilliseconds = std::chrono::sys_time<std::chrono::milliseconds>;

// One room of the stored summary as desktop search and the intents see it.
struct RoomEntity {
  std::string id;
  std::string name;
  std::int64_t stepsDone = 0;
  std::int64_t steps = 0;
  // The next step's title, or "Fertig" for a finished room.
  std::string nextStep;
  std::optional<SystemMilliseconds> lastMeasurement;
  std::optional<double> deviationBefore;  // dB
  std::optional<double> deviationAfter;   // dB

  bool operator==(const RoomEntity&) const = default;
};

inline constexpr std::string_view kRoomTypeName = "Raum";
inline constexpr std::string_view kFinishedStep = "Fertig";
// The symbol that shows a room wherever a platform draws one.
inline constexpr std::string_view kRoomSymbol = "square.split.bottomrightquarter";

// The property titles a shortcuts facility shows, by property.
struct RoomEntityTitles {
  static constexpr std::string_view name = "Name";
  static constexpr std::string_view stepsDone = "Erledigte Schritte";
  static constexpr std::string_view steps = "Schritte";
  static constexpr std::string_view nextStep = "N\u00E4chster Schritt";
  static constexpr std::string_view lastMeasurement = "Letzte Messung";
  static constexpr std::string_view deviationBefore = "Abweichung vorher (dB)";
  static constexpr std::string_view deviationAfter = "Abweichung nachher (dB)";
};

[[nodiscard]] RoomEntity roomEntity(const RoomsSummary::Room& room);

// The subtitle a room is shown with: "2 von 7 Schritten".
[[nodiscard]] std::string roomSubtitle(const RoomEntity& room);

// "Studio: 2 von 7 Schritten erledigt; als Nächstes Messen; Abweichung im Bass vorher 6,5 dB,
// nachher 2,1 dB." Numbers use the German decimal comma.
[[nodiscard]] std::string roomStatusText(const RoomEntity& room);

// An internet date-time (RFC 3339 §5.6) such as "2026-03-01T18:30:05.123Z", read first with
// fractional seconds and then without; none when neither form fits.
[[nodiscard]] std::optional<SystemMilliseconds> parseInternetDateTime(std::string_view text);

}  // namespace vesmiro::services

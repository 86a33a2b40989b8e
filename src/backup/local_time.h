#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::backup {

using TimePoint = std::chrono::system_clock::time_point;

// Texts of a moment in the system's current time zone, with fixed ASCII digits whatever the
// user's locale says: "yyyy-MM-dd", "HHmmss" (24-hour clock), and the time stamp the page reads,
// "yyyy-MM-ddTHH:mm:ss" without a zone designator.
[[nodiscard]] std::string dayText(TimePoint moment);
[[nodiscard]] std::string timeText(TimePoint moment);
[[nodiscard]] std::string timestampText(TimePoint moment);

// The start of the local day written as "yyyy-MM-dd"; none unless the text is such a real date.
[[nodiscard]] std::optional<TimePoint> startOfDay(std::string_view day);

// The same local time of day `days` calendar days earlier (days, not 24-hour periods, so a
// change to or from summer time in between does not shift it); `moment` itself when that date
// cannot be formed.
[[nodiscard]] TimePoint calendarDaysBefore(TimePoint moment, int days);

}  // namespace vesmiro::backup

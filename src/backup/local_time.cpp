/*
 * Converts between moments and local calendar texts through the C library's broken-down time.
 * Formatting goes through `localParts`; the way back fills in a `tm` and lets mktime apply the
 * time zone. mktime silently turns impossible dates into other ones, so `startOfDay` checks the
 * date before calling it, while `calendarDaysBefore` relies on that same adjustment.
 */
#include "backup/local_time.h"

#include <cstdio>
#include <ctime>

namespace vesmiro::backup {

namespace {

std::tm localParts(TimePoint moment) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  return parts;
}

// Gives -1 at the first character that is not a digit, so signs and spaces are refused: "08" gives
// 8, "+8" gives -1.
int digitsValue(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table; `startOfDay` tests that range first in its
// condition.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::string dayText(TimePoint moment) {
  std::tm parts = localParts(moment);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday);
  return text;
}

std::string timeText(TimePoint moment) {
  std::tm parts = localParts(moment);
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::string timestampText(TimePoint moment) {
  std::tm parts = localParts(moment);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::optional<TimePoint> startOfDay(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
  int year = digitsValue(day.substr(0, 4));
  int month = digitsValue(day.substr(5, 2));
  int dayOfMonth = digitsValue(day.substr(8, 2));
  if (year < 0 || month < 1 || month > 12 || dayOfMonth < 1 ||
      dayOfMonth > daysInMonth(year, month))
    return std::nullopt;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = dayOfMonth;
  // -1 makes mktime work out whether summer time applies on that date; 0 would claim standard time
  // and shift summer days by an hour.
  parts.tm_isdst = -1;
  std::time_t seconds = std::mktime(&parts);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

TimePoint calendarDaysBefore(TimePoint moment, int days) {
  std::tm parts = localParts(moment);
  // The day may drop to zero or below: 14 days before 3 March gives day -11, which mktime turns
  // into 17 February, or the 18th in a leap year.
  parts.tm_mday -= days;
  parts.tm_isdst = -1;
  std::time_t seconds = std::mktime(&parts);
  if (seconds == static_cast<std::time_t>(-1)) return moment;
  // time_t carries whole seconds here, so the part below a second is added back.
  auto fraction = moment - std::chrono::floor<std::chrono::seconds>(moment);
  return std::chrono::system_clock::from_time_t(seconds) + fraction;
}

}  // namespace vesmiro::backup

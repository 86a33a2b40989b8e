#include "services/room_entity.h"

#include <charconv>
#include <system_error>

namespace vesmiro::services {

namespace {

// Reads exactly `digits` decimal digits at `position`.
std::optional<int> fixedDigits(std::string_view text, std::size_t& position, std::size_t digits) {
  if (position + digits > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t index = 0; index < digits; ++index) {
    char c = text[position + index];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  position += digits;
  return value;
}

bool expect(std::string_view text, std::size_t& position, char wanted) {
  if (position >= text.size() || text[position] != wanted) return false;
  ++position;
  return true;
}

std::optional<SystemMilliseconds> parseDateTime(std::string_view text, bool fractional) {
  using namespace std::chrono;
  std::size_t at = 0;
  auto year = fixedDigits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  auto month = fixedDigits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  auto day = fixedDigits(text, at, 2);
  if (!day || !expect(text, at, 'T')) return std::nullopt;
  auto hour = fixedDigits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  auto minute = fixedDigits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  auto second = fixedDigits(text, at, 2);
  if (!second) return std::nullopt;

  milliseconds fraction{0};
  if (fractional) {
    if (!expect(text, at, '.')) return std::nullopt;
    std::size_t first = at;
    int scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += milliseconds((text[at] - '0') * scale);
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }

  minutes offset{0};
  if (expect(text, at, 'Z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    auto offsetHours = fixedDigits(text, at, 2);
    if (!offsetHours || !expect(text, at, ':')) return std::nullopt;
    auto offsetMinutes = fixedDigits(text, at, 2);
    if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
    offset = minutes(sign * (*offsetHours * 60 + *offsetMinutes));
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  // A leap second (":60") is allowed by RFC 3339 and read as the next second's start.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + fraction - offset;
}

// "%.1f" with the German decimal comma. to_chars, because printf follows the process locale,
// which the toolkit sets from the user's environment.
std::string oneDecimal(double value) {
  char buffer[400];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  std::string text(buffer, error == std::errc() ? end : buffer);
  for (char& c : text)
    if (c == '.') c = ',';
  return text;
}

}  // namespace

std::optional<SystemMilliseconds> parseInternetDateTime(std::string_view text) {
  if (auto withFraction = parseDateTime(text, true)) return withFraction;
  return parseDateTime(text, false);
}

RoomEntity roomEntity(const RoomsSummary::Room& room) {
  RoomEntity entity{
      .id = room.id,
      .name = room.name,
      .stepsDone = room.done,
      .steps = room.total,
      .nextStep = room.next ? room.next->title : std::string(kFinishedStep),
  };
  if (room.last) entity.lastMeasurement = parseInternetDateTime(room.last->at);
  if (room.deviation) {
    entity.deviationBefore = room.deviation->before;
    entity.deviationAfter = room.deviation->after;
  }
  return entity;
}

std::string roomSubtitle(const RoomEntity& room) {
  return std::to_string(room.stepsDone) + " von " + std::to_string(room.steps) + " Schritten";
}

std::string roomStatusText(const RoomEntity& room) {
  std::string text = room.name + ": " + roomSubtitle(room) + " erledigt";
  if (room.nextStep != kFinishedStep) text += "; als N\u00E4chstes " + room.nextStep;
  if (room.deviationBefore && room.deviationAfter)
    text += "; Abweichung im Bass vorher " + oneDecimal(*room.deviationBefore) + " dB, nachher " +
            oneDecimal(*room.deviationAfter) + " dB";
  return text + ".";
}

}  // namespace vesmiro::services

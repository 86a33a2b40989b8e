/*
 * Turns the JSON text of a room summary into a RoomsSummary and back, and compares decoded
 * summaries. Decoding passes one StrictReader through the top level and the rooms, so the first
 * broken rule at either level fails the whole text. Encoding leaves absent optionals out and
 * decoding reads a missing one as absent, so the two halves must change together. The comparison
 * and the search signature each pick the differences that count for their purpose.
 */
#include "services/rooms_summary.h"

#include <nlohmann/json.hpp>

namespace vesmiro::services {

namespace {

using nlohmann::json;

// Reads members and remembers the first that breaks the rules; once one has, every later read
// answers a default and the caller drops the whole result. The text says which member failed,
// for tests and logs; the summary's sender never sees it.
class StrictReader {
 public:
  [[nodiscard]] bool failed() const { return error_.has_value(); }
  [[nodiscard]] const std::string& error() const { return *error_; }

  // The result points into `object` and is valid only while that document lives. Null comes back
  // only with an error recorded, so callers can pass it straight on to the typed readers, which
  // then answer a default.
  const json* required(const json& object, const char* name) {
    if (failed()) return nullptr;
    auto found = object.find(name);
    if (found == object.end()) return fail(std::string("\"") + name + "\" fehlt");
    return &*found;
  }
  // A missing member is no error here. One that is present as JSON null is returned like any other
  // value and then fails the type check of the reader it is passed to.
  static const json* optional(const json& object, const char* name) {
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
  }

  std::string text(const json* value, const char* name) {
    if (value == nullptr || failed()) return {};
    if (!value->is_string()) return fail(name, "ist kein Text"), std::string();
    return value->get<std::string>();
  }
  std::int64_t integer(const json* value, const char* name) {
    if (value == nullptr || failed()) return 0;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    // A whole number written as 2.0 still counts steps; 2.5 does not.
    if (value->is_number_float()) {
      double number = value->get<double>();
      // The bounds lie inside the 64-bit range (about 9.22e18) and must be tested first, because
      // casting a larger double is undefined. 2.0 casts to 2 and compares equal; 2.5 also casts to
      // 2 and does not.
      if (number >= -9.0e18 && number <= 9.0e18 &&
          number == static_cast<double>(static_cast<std::int64_t>(number)))
        return static_cast<std::int64_t>(number);
    }
    return fail(name, "ist keine ganze Zahl"), 0;
  }
  double number(const json* value, const char* name) {
    if (value == nullptr || failed()) return 0.0;
    if (!value->is_number()) return fail(name, "ist keine Zahl"), 0.0;
    return value->get<double>();
  }
  // False has two meanings: a null pointer gives it without an error, so an absent optional object
  // is simply skipped, while a value of another type records one.
  bool isObject(const json* value, const char* name) {
    if (value == nullptr || failed()) return false;
    if (!value->is_object()) return fail(name, "ist kein Objekt"), false;
    return true;
  }

 private:
  // The null result lets `required` record the error and return its pointer in one statement.
  std::nullptr_t fail(std::string text) {
    if (!error_) error_ = std::move(text);
    return nullptr;
  }
  void fail(const char* name, const char* what) { fail(std::string("\"") + name + "\" " + what); }

  std::optional<std::string> error_;
};

// Only the outer check returns early. After a failed member the remaining reads run on and answer
// defaults, leaving a half-filled room that decodeRoomsSummary discards with the rest.
RoomsSummary::Room decodeRoom(StrictReader& reader, const json& value) {
  RoomsSummary::Room room;
  if (!reader.isObject(&value, "rooms[]")) return room;
  room.id = reader.text(reader.required(value, "id"), "id");
  room.name = reader.text(reader.required(value, "name"), "name");
  room.done = reader.integer(reader.required(value, "done"), "done");
  room.total = reader.integer(reader.required(value, "total"), "total");
  if (const json* next = StrictReader::optional(value, "next"); reader.isObject(next, "next")) {
    // A braced list is evaluated in order, so when both members are missing the error names "key".
    room.next = RoomsSummary::Step{.key = reader.text(reader.required(*next, "key"), "key"),
                                   .title = reader.text(reader.required(*next, "title"), "title")};
  }
  if (const json* last = StrictReader::optional(value, "last"); reader.isObject(last, "last")) {
    room.last =
        RoomsSummary::Measurement{.at = reader.text(reader.required(*last, "at"), "at"),
                                  .role = reader.text(reader.required(*last, "role"), "role")};
  }
  if (const json* deviation = StrictReader::optional(value, "deviation");
      reader.isObject(deviation, "deviation")) {
    RoomsSummary::Deviation decoded;
    // Without this check an absent value would be read as 0.0 and stored as if it had been sent;
    // the optional has to stay empty.
    if (const json* before = StrictReader::optional(*deviation, "before"))
      decoded.before = reader.number(before, "before");
    if (const json* after = StrictReader::optional(*deviation, "after"))
      decoded.after = reader.number(after, "after");
    // Set even when both values are absent: {} decodes to a deviation that is present but empty.
    room.deviation = decoded;
  }
  return room;
}

}  // namespace

support::Expected<RoomsSummary> decodeRoomsSummary(std::string_view bytes) {
  // With exceptions off, malformed text yields a discarded value, which has to be tested before
  // anything is read from it.
  json parsed = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return support::fail("keine JSON-Daten");
  StrictReader reader;
  RoomsSummary summary;
  if (reader.isObject(&parsed, "summary")) {
    summary.at = reader.text(reader.required(parsed, "at"), "at");
    summary.plan = reader.text(reader.required(parsed, "plan"), "plan");
    if (const json* active = StrictReader::optional(parsed, "active"))
      summary.active = reader.text(active, "active");
    const json* rooms = reader.required(parsed, "rooms");
    // The pointer is null when this member is missing or an earlier one has failed; that first
    // error is then reported at the end.
    if (rooms != nullptr && !rooms->is_array()) return support::fail("\"rooms\" ist keine Liste");
    if (rooms != nullptr)
      for (const json& room : *rooms) {
        summary.rooms.push_back(decodeRoom(reader, room));
        if (reader.failed()) break;
      }
  }
  if (reader.failed()) return support::fail(reader.error());
  return summary;
}

std::string encodeRoomsSummary(const RoomsSummary& summary) {
  // An explicit array, because a default json value is null: a summary without rooms would be
  // written as null and refused when read back.
  json rooms = json::array();
  for (const auto& room : summary.rooms) {
    json encoded = {
        {"id", room.id}, {"name", room.name}, {"done", room.done}, {"total", room.total}};
    if (room.next) encoded["next"] = {{"key", room.next->key}, {"title", room.next->title}};
    if (room.last) encoded["last"] = {{"at", room.last->at}, {"role", room.last->role}};
    if (room.deviation) {
      // An explicit object for the same reason: an empty deviation becomes {}, whereas isObject
      // would refuse null.
      json deviation = json::object();
      if (room.deviation->before) deviation["before"] = *room.deviation->before;
      if (room.deviation->after) deviation["after"] = *room.deviation->after;
      encoded["deviation"] = std::move(deviation);
    }
    rooms.push_back(std::move(encoded));
  }
  json encoded = {{"at", summary.at}, {"plan", summary.plan}, {"rooms", std::move(rooms)}};
  if (summary.active) encoded["active"] = *summary.active;
  // The page may name rooms with any text; stored data must stay valid UTF-8 JSON.
  return encoded.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Rooms are compared member by member and in order, so progress from 3 to 4 in one room counts as
// a difference.
bool sameExceptTimeStamp(const RoomsSummary& a, const RoomsSummary& b) {
  return a.plan == b.plan && a.active == b.active && a.rooms == b.rooms;
}

// The separator keeps id and name apart: without it, id "a" with name "bc" and id "ab" with name
// "c" would both give "abc".
std::vector<std::string> searchSignature(const RoomsSummary& summary) {
  std::vector<std::string> signature;
  signature.reserve(summary.rooms.size());
  for (const auto& room : summary.rooms) signature.push_back(room.id + '\x1F' + room.name);
  return signature;
}

}  // namespace vesmiro::services

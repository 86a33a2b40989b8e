// Holds the streaming JSON check, whole and in pieces of a size the input chooses, against
// nlohmann's strict parser: both must call the same texts JSON. The parser also refuses numbers
// too large for a double, which the grammar allows, and ends a text at a zero byte, so texts
// that may hold either are only checked for agreement between the whole and the pieces.
#include "json_check/stream_check.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

#define REQUIRE(condition, rule) \
  ((condition) ? void() : (std::fprintf(stderr, "violated: %s\n", rule), std::abort()))

bool accepts(std::string_view text, std::size_t pieceSize) {
  vesmiro::json_check::JsonStreamCheck check;
  bool fine = true;
  for (std::size_t at = 0; fine && at < text.size(); at += pieceSize)
    fine = check.feed(text.substr(at, pieceSize));
  return fine && check.finish();
}

// Whether a number in the text may lie beyond a double: an exponent of three digits or more,
// or a run of 300 digits.
bool mayOverflowADouble(std::string_view text) {
  std::size_t digits = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
    if (digits >= 300) return true;
    if (c != 'e' && c != 'E') continue;
    std::size_t next = at + 1;
    if (next < text.size() && (text[next] == '+' || text[next] == '-')) ++next;
    std::size_t run = 0;
    while (next + run < text.size() && text[next + run] >= '0' && text[next + run] <= '9') ++run;
    if (run >= 3) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool whole = accepts(text, text.size() + 1);
  const std::size_t pieceSize = size == 0 ? 1 : 1 + data[size - 1] % 131;
  REQUIRE(accepts(text, pieceSize) == whole, "pieces give the verdict of the whole");
  // nlohmann skips a byte-order mark at the start, which the check leaves to its callers, and
  // takes a zero byte for the end of the text.
  if (!mayOverflowADouble(text) && !text.starts_with("\xEF\xBB\xBF") &&
      text.find('\0') == std::string_view::npos)
    REQUIRE(nlohmann::json::accept(text) == whole, "the check agrees with a strict parser");
  return 0;
}

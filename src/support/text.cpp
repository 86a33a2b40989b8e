/*
 * Checks, repairs and decodes UTF-8 and offers small helpers that compare, lower-case, trim and
 * split text. One sequence check serves both repairUtf8, which replaces a bad stretch and goes on,
 * and isValidUtf8, which stops at the first; percentDecode passes its output through the latter.
 * Trimming and splitting return views into the caller's text, which must outlive them.
 */
#include "support/text.h"

#include <cstdint>

namespace vesmiro::support {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `i`, or 0 with `invalidLength` set to the
// length of the maximal invalid subpart to replace (Unicode 15, Table 3-7).
std::size_t sequenceLength(std::string_view s, std::size_t i, std::size_t& invalidLength) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t b0 = byte(i);
  invalidLength = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Only the second byte can have a range narrower than 80..BF. The limits rule out overlong forms
  // after E0 and F0, surrogates after ED and values above U+10FFFF after F4: ED A0 fails because
  // A0 exceeds 9F.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) return 0;
    std::uint8_t b = byte(i + k);
    std::uint8_t low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) return 0;
    // Counts the bytes accepted so far. E2 82 followed by 41 stops with 2, so one replacement
    // covers both bytes and repair resumes at 41.
    invalidLength = k + 1;
  }
  return need;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string repairUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, which is nearly all of an HTTP header, are copied without inspection.
    std::size_t run = i;
    while (run < bytes.size() && static_cast<std::uint8_t>(bytes[run]) < 0x80) ++run;
    text.append(bytes.substr(i, run - i));
    i = run;
    if (i >= bytes.size()) break;
    // Set to at least 1 before sequenceLength returns, so the loop advances even on a bad byte.
    std::size_t invalid;
    std::size_t length = sequenceLength(bytes, i, invalid);
    if (length > 0) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text.append(kReplacementCharacter);
      i += invalid;
    }
  }
  return text;
}

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t invalid;
    std::size_t length = sequenceLength(bytes, i, invalid);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // Both digits must exist: in "a%4" the "%" is at 1, and 1 + 2 reaches the size 3, so decoding
    // fails.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked only once everything is decoded, since one character may span several escapes:
  // "%C3%A4" is valid as a whole, though neither byte is alone.
  if (!isValidUtf8(decoded)) return std::nullopt;
  return decoded;
}

// Only `text` is folded, so an upper-case letter in `lower` never matches.
bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string asciiLowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string_view trimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text,
                                                 std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    // With no separator left, npos as the count takes the rest of the text. "a,,b" split at ","
    // gives "a", an empty piece that is dropped, and "b".
    std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    start = end + separator.size();
  }
  return pieces;
}

}  // namespace vesmiro::support

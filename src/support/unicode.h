#pragma once

#include <string>
#include <string_view>

// Unicode rules that byte-wise text handling gets wrong, kept on ICU so that every part of the
// program composes, classifies and orders text the same way.
namespace vesmiro::support {

// The text in canonical composition (Unicode NFC, UAX #15). Invalid UTF-8 is repaired first, so
// the result is always valid UTF-8.
[[nodiscard]] std::string composeCanonically(std::string_view utf8);

// Whether the scalar has the Unicode property Alphabetic.
[[nodiscard]] bool isAlphabetic(char32_t scalar);

// The scalars of a UTF-8 text and back; invalid sequences become U+FFFD.
[[nodiscard]] std::u32string scalarsOf(std::string_view utf8);
[[nodiscard]] std::string utf8Of(std::u32string_view scalars);

// UTF-16 code units of a UTF-8 text and back; unpaired surrogates and invalid UTF-8 become
// U+FFFD.
[[nodiscard]] std::u16string utf16Of(std::string_view utf8);
[[nodiscard]] std::string utf8OfUtf16(std::u16string_view units);

// Orders names the way a file browser lists them for a German user: case-insensitive, digit
// runs by their numeric value ("Raum 2" before "Raum 10"), letters with diacritics beside their
// base letters ("Küche" between "Kiste" and "Kuchen"). Negative, zero or positive like strcmp.
[[nodiscard]] int localizedStandardCompare(std::string_view left, std::string_view right);

}  // namespace vesmiro::support

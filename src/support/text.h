#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::support {

// Decodes bytes as UTF-8 and replaces every invalid sequence by U+FFFD, the way a lenient
// decoder repairs text (one replacement per maximal invalid subpart, Unicode 15 §3.9).
[[nodiscard]] std::string repairUtf8(std::string_view bytes);
[[nodiscard]] bool isValidUtf8(std::string_view bytes);

// Decodes %XX escapes (RFC 3986 §2.1). None when a "%" is not followed by two hexadecimal
// digits or the decoded bytes are not valid UTF-8.
[[nodiscard]] std::optional<std::string> percentDecode(std::string_view text);

// Whether `text` equals `lower` (already lower-case) when ASCII letters are compared without
// regard to case; allocates nothing, for lookups on every request.
[[nodiscard]] bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lower);
// Lower-cases ASCII letters only; header names and hosts are ASCII.
[[nodiscard]] std::string asciiLowercase(std::string_view text);
// Removes spaces and tabs (and the other ASCII blanks but line breaks) from both ends.
[[nodiscard]] std::string_view trimBlanks(std::string_view text);
// Splits at every occurrence of `separator`, dropping empty pieces.
[[nodiscard]] std::vector<std::string_view> splitDroppingEmpty(std::string_view text,
                                                               std::string_view separator);

}  // namespace vesmiro::support

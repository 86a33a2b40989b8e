#pragma once

#include <optional>
#include <string_view>

namespace vesmiro::server {

inline constexpr std::string_view kScanSchema = "vesmiro-scan-v1";
inline constexpr std::string_view kScanNotJsonText = "Der Scan ist kein gültiges JSON.";
inline constexpr std::string_view kScanUnknownFormatText = "Unbekanntes Scanformat.";
// RFC 8259 §8.1 lets a reader ignore a byte-order mark before the text; the check skips it and
// the store drops it, so the poll answer stays valid JSON.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Checks an uploaded scan in one streaming pass without building it in memory: it must be JSON
// (RFC 8259, UTF-8, nothing after the value) and an object whose "schema" is the scan schema.
// Answers the German message for the first rule it breaks, none for a good scan. A key given
// twice counts with its last value, as a reader that builds the object would see it.
[[nodiscard]] std::optional<std::string_view> scanProblem(std::string_view bytes);

}  // namespace vesmiro::server

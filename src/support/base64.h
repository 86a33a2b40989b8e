#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesmiro::support {

// Base64 of RFC 4648 §4 (standard alphabet, "=" padding, no line breaks).
[[nodiscard]] std::string base64Encode(std::span<const std::byte> bytes);
[[nodiscard]] std::string base64Encode(std::string_view bytes);
// Appends the encoding of `bytes` to `out`, reusing its capacity: for callers that encode many
// runs into one buffer without a fresh allocation per run.
void base64EncodeInto(std::span<const std::byte> bytes, std::string& out);
// Writes exactly base64EncodedSize(bytes.size()) characters to `out`.
void base64EncodeTo(std::span<const std::byte> bytes, char* out);
[[nodiscard]] constexpr std::size_t base64EncodedSize(std::size_t byteCount) {
  return (byteCount + 2) / 3 * 4;
}

// Strict decoding of the standard alphabet: the length must be a multiple of 4, padding only at
// the end, and the unused bits of the last group must be zero (RFC 4648 §3.5), so every text
// has at most one decoding.
[[nodiscard]] std::optional<std::string> base64Decode(std::string_view text);

// The URL-safe alphabet of RFC 4648 §5 without padding, as used in links and tokens.
[[nodiscard]] std::string base64UrlEncode(std::span<const std::byte> bytes);
// Maps "-" to "+" and "_" to "/", pads with "=" to a multiple of 4, then decodes strictly.
[[nodiscard]] std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace vesmiro::support

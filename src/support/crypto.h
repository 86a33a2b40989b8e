#pragma once

#include "support/failure.h"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::support {

using Sha256Digest = std::array<std::byte, 32>;

[[nodiscard]] Sha256Digest sha256(std::string_view bytes);
// HMAC-SHA256 (RFC 2104) with OpenSSL.
[[nodiscard]] Sha256Digest hmacSha256(std::span<const std::byte> key, std::string_view bytes);

// Bytes from the operating system's secure generator; fails only when it has no entropy to give.
[[nodiscard]] Expected<std::vector<std::byte>> secureRandomBytes(std::size_t count);

// Lower-case hexadecimal, two characters per byte.
[[nodiscard]] std::string lowerHex(std::span<const std::byte> bytes);

}  // namespace vesmiro::support

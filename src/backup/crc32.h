#pragma once

#include <cstdint>
#include <string_view>

namespace vesmiro::backup {

// The CRC-32 of gzip (RFC 1952 §8): reflected polynomial 0xEDB88320, register starting at all
// ones, final complement. The CRC of no bytes is 0.
[[nodiscard]] std::uint32_t crc32(std::string_view bytes);

}  // namespace vesmiro::backup

#pragma once

#include "support/failure.h"

#include <string>
#include <string_view>

namespace vesmiro::backup {

// The fixed gzip header of every backup file (RFC 1952 §2.3): ID1 ID2, CM 8 (deflate), no flags,
// MTIME 0, XFL 0, OS 255 (unknown). No name, comment or time is written.
inline constexpr std::string_view kGzipHeader{"\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10};

// One gzip member holding `data`: the header, a raw DEFLATE stream (RFC 1951), then the CRC-32
// and the length modulo 2^32, both little-endian. Fails only when the compressor does.
[[nodiscard]] support::Expected<std::string> gzipMember(std::string_view data);

}  // namespace vesmiro::backup

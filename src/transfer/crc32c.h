#pragma once

#include <cstdint>
#include <string_view>

// CRC-32C (Castagnoli, polynomial 0x1EDC6F41 reflected as 0x82F63B78; RFC 3720 §B.4), the
// checksum of LevelDB's log records.
namespace vesmiro::transfer {

// Extends `crc` (0 for a fresh checksum) over `bytes`. Uses the processor's CRC32 instruction
// when it has one (SSE4.2, looked up once at run time), the slice-by-8 table otherwise.
[[nodiscard]] std::uint32_t crc32c(std::string_view bytes, std::uint32_t crc = 0);

// The same checksum from the slice-by-8 table alone; the fallback, and the anchor the faster
// path is measured and checked against.
[[nodiscard]] std::uint32_t crc32cTable(std::string_view bytes, std::uint32_t crc = 0);

// LevelDB stores masked checksums, because a CRC over data that itself holds CRCs is weak:
// rotate right by 15 bits and add a constant.
[[nodiscard]] constexpr std::uint32_t maskCrc32c(std::uint32_t crc) {
  return ((crc >> 15) | (crc << 17)) + 0xa282ead8u;
}

}  // namespace vesmiro::transfer

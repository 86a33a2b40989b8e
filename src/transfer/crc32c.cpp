/*
 * Computes CRC-32C eight bytes at a time, by processor instruction or by look-up tables, and
 * finishes the remainder byte by byte. crc32c chooses the path from a processor check made once;
 * builds for other processors have the tables alone. Each path inverts the checksum on entry and
 * again on return, so a result can be passed back in to go on over the next bytes.
 */
#include "transfer/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace vesmiro::transfer {

namespace {

constexpr std::uint32_t kReflectedPolynomial = 0x82F63B78u;

using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Built once on first use; table k advances a byte that lies k positions further back, so eight
// bytes cost eight look-ups and no dependency chain between them.
const SliceTables& sliceTables() {
  static const SliceTables tables = [] {
    SliceTables built{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
      std::uint32_t crc = byte;
      // A low bit that is set is shifted out and the polynomial mixed in. Byte 128 becomes 1 after
      // seven steps, and the eighth gives 0x82F63B78.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? kReflectedPolynomial : 0u);
      built[0][byte] = crc;
    }
    // Each table is the previous one advanced by a further zero byte, so table 0 has to be
    // complete before this loop.
    for (std::uint32_t byte = 0; byte < 256; ++byte)
      for (std::size_t k = 1; k < 8; ++k)
        built[k][byte] = (built[k - 1][byte] >> 8) ^ built[0][built[k - 1][byte] & 0xFFu];
    return built;
  }();
  return tables;
}

std::uint32_t loadLittle32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t crc32cHardware(std::string_view bytes,
                                                               std::uint32_t crc) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  std::uint64_t state = ~crc;
  while (left >= 8) {
    std::uint64_t word;
    // memcpy, because the bytes may start at an address that is not aligned for a 64-bit read.
    std::memcpy(&word, p, 8);
    state = _mm_crc32_u64(state, word);
    p += 8;
    left -= 8;
  }
  auto narrow = static_cast<std::uint32_t>(state);
  while (left-- > 0) narrow = _mm_crc32_u8(narrow, *p++);
  return ~narrow;
}

bool processorHasCrc32Instruction() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

std::uint32_t crc32cTable(std::string_view bytes, std::uint32_t crc) {
  const SliceTables& t = sliceTables();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  std::uint32_t state = ~crc;
  while (left >= 8) {
    // The running state is mixed into the first four bytes only. p[0] has seven bytes behind it in
    // this step and so uses table 7; p[7] has none and uses table 0.
    std::uint32_t low = loadLittle32(p) ^ state;
    std::uint32_t high = loadLittle32(p + 4);
    state = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
            t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
            t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    p += 8;
    left -= 8;
  }
  while (left-- > 0) state = (state >> 8) ^ t[0][(state ^ *p++) & 0xFF];
  return ~state;
}

std::uint32_t crc32c(std::string_view bytes, std::uint32_t crc) {
#if defined(__x86_64__)
  if (processorHasCrc32Instruction()) return crc32cHardware(bytes, crc);
#endif
  return crc32cTable(bytes, crc);
}

}  // namespace vesmiro::transfer

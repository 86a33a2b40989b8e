#include "backup/crc32.h"

#include <array>

namespace vesmiro::backup {

namespace {

using Table = std::array<std::uint32_t, 256>;

const Table& crcTable() {
  // Built once, on first use; a function-local static is initialised thread-safely.
  static const Table table = [] {
    Table built{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      built[n] = c;
    }
    return built;
  }();
  return table;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  const Table& table = crcTable();
  std::uint32_t c = 0xFFFFFFFFu;
  for (char byte : bytes) c = table[(c ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace vesmiro::backup

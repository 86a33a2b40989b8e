#include "backup/crc32.h"

#include <libdeflate.h>

namespace vesmiro::backup {

// libdeflate's CRC-32 folds with carry-less multiplication where the processor has it, several
// times faster than a table walked byte by byte, and it is the same CRC.
std::uint32_t crc32(std::string_view bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

}  // namespace vesmiro::backup

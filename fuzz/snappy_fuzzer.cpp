// Feeds arbitrary bytes to the Snappy decompressor: it refuses what is corrupt and never
// writes or reads outside its buffers (checked by AddressSanitizer).
#include "transfer/snappy.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string output;
  (void)vesmiro::transfer::snappyUncompress(
      std::string_view(reinterpret_cast<const char*>(data), size), output);
  return 0;
}

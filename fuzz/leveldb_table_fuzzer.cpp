// Feeds arbitrary bytes to the table reader as a whole ".ldb" file: footer, index, blocks,
// Snappy. Whatever it reads, it never crashes, and every failure is one of the user's texts.
#include "transfer/leveldb_table.h"
#include "transfer/spotify_store_texts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

class CountingSink final : public vesmiro::transfer::leveldb::EntrySink {
 public:
  void entry(std::string_view key, std::string_view value) override {
    bytes += key.size() + value.size();
  }
  std::size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace texts = vesmiro::transfer::store_texts;
  CountingSink sink;
  auto scanned = vesmiro::transfer::leveldb::scanTable(
      std::string_view(reinterpret_cast<const char*>(data), size), sink);
  if (!scanned && scanned.error().text != texts::kDamaged &&
      scanned.error().text != texts::kUnknownCompression)
    std::abort();
  return 0;
}

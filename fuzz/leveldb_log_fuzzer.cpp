// Feeds arbitrary bytes to the log reader as a whole ".log" or manifest file, and every record
// it finds to the write-batch and version-edit readers.
#include "transfer/leveldb_batch.h"
#include "transfer/leveldb_log.h"
#include "transfer/spotify_store_texts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

class CountingSink final : public vesmiro::transfer::leveldb::BatchSink {
 public:
  void entry(std::string_view key, std::uint64_t, std::optional<std::string_view> value) override {
    bytes += key.size() + (value ? value->size() : 0);
  }
  std::size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesmiro::transfer;
  const leveldb::LogRecords log(std::string_view(reinterpret_cast<const char*>(data), size));
  for (std::string_view record : log.records()) {
    CountingSink sink;
    auto scanned = leveldb::scanWriteBatch(record, sink);
    if (!scanned && scanned.error().text != store_texts::kDamaged) std::abort();
    (void)leveldb::lastSequenceOfVersionEdit(record);
  }
  return 0;
}

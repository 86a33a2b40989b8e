#include "transfer/leveldb_table.h"

#include "transfer/crc32c.h"
#include "transfer/leveldb_coding.h"
#include "transfer/snappy.h"
#include "transfer/spotify_store_texts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesmiro::transfer::leveldb {

namespace {

// The footer: two block handles padded to 40 bytes, then the 8-byte magic number.
constexpr std::size_t kFooterSize = 48;
// Behind every block: one compression-type byte and a 4-byte checksum.
constexpr std::uint64_t kBlockTrailerSize = 5;
constexpr char kStoredBlock = 0;
constexpr char kSnappyBlock = 1;

struct BlockHandle {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

std::optional<BlockHandle> readHandle(std::string_view& input) {
  auto offset = readVarint64(input);
  if (!offset) return std::nullopt;
  auto size = readVarint64(input);
  if (!size) return std::nullopt;
  return BlockHandle{*offset, *size};
}

// The block's contents: a view into the file when stored, into `scratch` when decompressed.
support::Expected<std::string_view> readBlock(std::string_view file, BlockHandle handle,
                                              std::string& scratch) {
  // Written so that no sum can wrap: offset + size + trailer <= length.
  if (handle.offset > file.size() || handle.size > file.size() - handle.offset ||
      file.size() - handle.offset - handle.size < kBlockTrailerSize)
    return support::fail(std::string(store_texts::kDamaged));
  std::string_view contents = file.substr(handle.offset, handle.size);
  // The checksum covers the contents and the compression byte (LevelDB's table format).
  const std::string_view trailer = file.substr(handle.offset + handle.size, kBlockTrailerSize);
  if (loadFixed(trailer.substr(1), 4) != maskCrc32c(crc32c(trailer.substr(0, 1), crc32c(contents))))
    return support::fail(std::string(store_texts::kDamaged));
  switch (file[handle.offset + handle.size]) {
    case kStoredBlock:
      return contents;
    case kSnappyBlock:
      if (!snappyUncompress(contents, scratch))
        return support::fail(std::string(store_texts::kDamaged));
      return std::string_view(scratch);
    default:
      return support::fail(std::string(store_texts::kUnknownCompression));
  }
}

class HandleCollector final : public EntrySink {
 public:
  void entry(std::string_view, std::string_view value) override {
    if (!parsed) return;
    auto handle = readHandle(value);
    if (!handle) {
      parsed = false;
      return;
    }
    handles.push_back(*handle);
  }
  std::vector<BlockHandle> handles;
  bool parsed = true;
};

}  // namespace

void scanBlockEntries(std::string_view block, EntrySink& sink) {
  if (block.size() < 4) return;
  const std::uint64_t restarts = loadFixed(block.substr(block.size() - 4), 4);
  const std::uint64_t trailer = 4 * restarts + 4;
  if (trailer > block.size()) return;
  std::string_view rest = block.substr(0, block.size() - trailer);
  std::string key;
  while (!rest.empty()) {
    auto shared = readVarint32(rest);
    auto unshared = shared ? readVarint32(rest) : std::nullopt;
    auto valueLength = unshared ? readVarint32(rest) : std::nullopt;
    if (!valueLength || *shared > key.size() || *unshared > rest.size() ||
        *valueLength > rest.size() - *unshared)
      return;
    key.resize(*shared);
    key.append(rest.substr(0, *unshared));
    sink.entry(key, rest.substr(*unshared, *valueLength));
    rest.remove_prefix(std::size_t{*unshared} + *valueLength);
  }
}

support::Expected<void> scanTable(std::string_view file, EntrySink& sink) {
  if (file.size() < kFooterSize) return {};
  std::string_view footer = file.substr(file.size() - kFooterSize);
  auto metaindex = readHandle(footer);
  auto index = metaindex ? readHandle(footer) : std::nullopt;
  if (!index) return support::fail(std::string(store_texts::kDamaged));

  std::string scratch;
  auto indexBlock = readBlock(file, *index, scratch);
  if (!indexBlock) return std::unexpected(indexBlock.error());
  HandleCollector collector;
  scanBlockEntries(*indexBlock, collector);
  if (!collector.parsed) return support::fail(std::string(store_texts::kDamaged));

  for (BlockHandle handle : collector.handles) {
    auto dataBlock = readBlock(file, handle, scratch);
    // A damaged data block loses its own entries only, as LevelDB reads past it; an index
    // that fails its check leaves nothing to read.
    if (!dataBlock) {
      if (dataBlock.error().text == store_texts::kUnknownCompression)
        return std::unexpected(dataBlock.error());
      continue;
    }
    scanBlockEntries(*dataBlock, sink);
  }
  return {};
}

}  // namespace vesmiro::transfer::leveldb

#include "transfer/leveldb_log.h"

#include "transfer/crc32c.h"
#include "transfer/leveldb_coding.h"

#include <algorithm>
#include <optional>

namespace vesmiro::transfer::leveldb {

namespace {

enum FragmentType : unsigned char { kFull = 1, kFirst = 2, kMiddle = 3, kLast = 4 };

}  // namespace

LogRecords::LogRecords(std::string_view file) {
  std::optional<std::string> pending;
  std::uint64_t position = 0;
  while (position < file.size()) {
    const std::uint64_t blockLeft = kLogBlockSize - position % kLogBlockSize;
    if (blockLeft < kLogHeaderSize) {
      position += blockLeft;
      continue;
    }
    if (file.size() - position < kLogHeaderSize) break;
    const std::string_view header = file.substr(position, kLogHeaderSize);
    const std::uint64_t length = loadFixed(header.substr(4), 2);
    const auto type = static_cast<unsigned char>(header[6]);
    // Zero padding at a block's end and a preallocated tail carry no checksum.
    const bool padding = type == 0 && length == 0;
    position += kLogHeaderSize;
    if (length > file.size() - position) break;
    const std::string_view fragment = file.substr(position, length);
    // A fragment whose checksum fails may have a torn length as well, so nothing after it in
    // its block can be trusted: the rest of the block is dropped with the record it belonged
    // to, and reading goes on at the next block, as LevelDB's own reader recovers.
    if (!padding && loadFixed(header.substr(0, 4), 4) !=
                        maskCrc32c(crc32c(fragment, crc32c(header.substr(6, 1))))) {
      pending.reset();
      position += kLogBlockSize - position % kLogBlockSize;
      continue;
    }
    position += length;

    switch (type) {
      case kFull:
        pending.reset();
        records_.push_back(fragment);
        break;
      case kFirst:
        pending.emplace(fragment);
        break;
      case kMiddle:
        if (pending) pending->append(fragment);
        break;
      case kLast:
        if (pending) {
          pending->append(fragment);
          records_.push_back(joined_.emplace_back(std::move(*pending)));
          pending.reset();
        }
        break;
      default:
        // Zero padding that a writer left behind, and types of later format versions.
        break;
    }
  }
}

std::string logFragments(std::uint64_t fileSize, std::string_view record) {
  std::string out;
  std::uint64_t position = fileSize;
  bool first = true;
  do {
    const std::uint64_t blockLeft = kLogBlockSize - position % kLogBlockSize;
    if (blockLeft < kLogHeaderSize) {
      out.append(blockLeft, '\0');
      position += blockLeft;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>(record.size(), blockLeft - kLogHeaderSize));
    const bool last = length == record.size();
    const unsigned char type = first ? (last ? kFull : kFirst) : (last ? kLast : kMiddle);
    const std::string_view fragment = record.substr(0, length);

    const char typeByte = static_cast<char>(type);
    const std::uint32_t crc = crc32c(fragment, crc32c(std::string_view(&typeByte, 1)));
    appendFixed32(out, maskCrc32c(crc));
    out.push_back(static_cast<char>(length & 0xFF));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(typeByte);
    out.append(fragment);

    position += kLogHeaderSize + length;
    record.remove_prefix(length);
    first = false;
    if (last) break;
  } while (true);
  return out;
}

}  // namespace vesmiro::transfer::leveldb

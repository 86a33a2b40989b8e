/*
 * Reads and builds the contents of LevelDB log records. Reading works on a view that shrinks from
 * the front, so each helper leaves it at the next field and the calls must follow the order on
 * disk. scanWriteBatch hands the sink views into the record, which are good only as long as the
 * record's bytes are. buildWriteBatch writes the layout that scanWriteBatch reads.
 */
#include "transfer/leveldb_batch.h"

#include "transfer/leveldb_coding.h"
#include "transfer/spotify_store_texts.h"

#include <algorithm>

namespace vesmiro::transfer::leveldb {

namespace {

// Sequence number (8 bytes) and entry count (4 bytes).
constexpr std::size_t kBatchHeaderSize = 12;
constexpr char kPutTag = 1;

// Version-edit field tags, as LevelDB numbers them (8 was retired and is unknown here).
enum EditTag : std::uint32_t {
  kComparator = 1,
  kLogNumber = 2,
  kNextFileNumber = 3,
  kLastSequence = 4,
  kCompactPointer = 5,
  kDeletedFile = 6,
  kNewFile = 7,
  kPrevLogNumber = 9,
};

}  // namespace

support::Expected<void> scanWriteBatch(std::string_view record, BatchSink& sink) {
  if (record.size() < kBatchHeaderSize) return {};
  const std::uint64_t sequence = loadFixed(record, 8);
  const std::uint64_t count = loadFixed(record.substr(8), 4);
  std::string_view rest = record.substr(kBatchHeaderSize);
  // The count is only an upper limit; a record that holds fewer entries ends the loop when its
  // bytes run out.
  for (std::uint64_t i = 0; i < count && !rest.empty(); ++i) {
    const char tag = rest.front();
    rest.remove_prefix(1);
    auto keyLength = readVarint32(rest);
    // Entries before this one have already reached the sink, and a failure here does not take them
    // back.
    if (!keyLength) return support::fail(std::string(store_texts::kDamaged));
    if (*keyLength > rest.size()) return {};
    const std::string_view key = rest.substr(0, *keyLength);
    rest.remove_prefix(*keyLength);
    // Every tag other than a put is passed on as a deletion, with a key and no value to read.
    if (tag != kPutTag) {
      sink.entry(key, sequence + i, std::nullopt);
      continue;
    }
    auto valueLength = readVarint32(rest);
    if (!valueLength) return support::fail(std::string(store_texts::kDamaged));
    if (*valueLength > rest.size()) return {};
    sink.entry(key, sequence + i, rest.substr(0, *valueLength));
    rest.remove_prefix(*valueLength);
  }
  return {};
}

std::string buildWriteBatch(std::uint64_t sequence,
                            const std::vector<std::pair<std::string, std::string>>& puts) {
  std::string batch;
  appendFixed64(batch, sequence);
  appendFixed32(batch, static_cast<std::uint32_t>(puts.size()));
  for (const auto& [key, value] : puts) {
    // A put of "a" with the value "b" takes five bytes: tag 1, length 1, "a", length 1, "b".
    batch.push_back(kPutTag);
    appendVarint(batch, key.size());
    batch.append(key);
    appendVarint(batch, value.size());
    batch.append(value);
  }
  return batch;
}

std::optional<std::uint64_t> lastSequenceOfVersionEdit(std::string_view record) {
  std::optional<std::uint64_t> last;
  while (!record.empty()) {
    auto tag = readVarint32(record);
    if (!tag) break;
    bool fits = true;
    switch (*tag) {
      case kComparator:
        fits = readLengthPrefixed(record).has_value();
        break;
      case kLogNumber:
      case kNextFileNumber:
      case kPrevLogNumber:
        fits = readVarint64(record).has_value();
        break;
      case kLastSequence:
        if (auto sequence = readVarint64(record)) {
          // Fields of 5 and then 3 give 5. A field of 0 still yields 0, which differs from none.
          last = std::max(last.value_or(0), *sequence);
        } else {
          fits = false;
        }
        break;
      case kCompactPointer:
        fits = readVarint32(record) && readLengthPrefixed(record);
        break;
      case kDeletedFile:
        fits = readVarint32(record) && readVarint64(record);
        break;
      case kNewFile:
        // Level, file number, file size, smallest key, largest key. "&&" reads them strictly in
        // this order and stops at the first that does not fit; level 0 counts as read, since the
        // optional is tested and not its number.
        fits = readVarint32(record) && readVarint64(record) && readVarint64(record) &&
               readLengthPrefixed(record) && readLengthPrefixed(record);
        break;
      default:
        // An unknown tag does not tell how long its field is, so there is no way to skip it. A
        // sequence found earlier is still returned.
        fits = false;
    }
    if (!fits) break;
  }
  return last;
}

}  // namespace vesmiro::transfer::leveldb

#pragma once

#include "support/failure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The records inside LevelDB's logs: write batches in the write-ahead logs and version edits in
// the manifest.
namespace vesmiro::transfer::leveldb {

// Receives the entries of a write batch: a put carries its value, a deletion none.
class BatchSink {
 public:
  virtual ~BatchSink() = default;
  virtual void entry(std::string_view userKey, std::uint64_t sequence,
                     std::optional<std::string_view> value) = 0;
};

// Passes the entries of one write-batch record to `sink`; entry i has the batch's sequence
// number + i. Records too short for the batch header are ignored, and a key or value that runs
// past the record quietly ends the batch; a cut-off length fails with the damaged-storage text.
[[nodiscard]] support::Expected<void> scanWriteBatch(std::string_view record, BatchSink& sink);

// A write batch of puts, in order, the first with `sequence`.
[[nodiscard]] std::string buildWriteBatch(
    std::uint64_t sequence, const std::vector<std::pair<std::string, std::string>>& puts);

// The highest "last sequence" field of one version-edit record, none when it has none. An
// unknown field or one that does not fit ends the record.
[[nodiscard]] std::optional<std::uint64_t> lastSequenceOfVersionEdit(std::string_view record);

}  // namespace vesmiro::transfer::leveldb

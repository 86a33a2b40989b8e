#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// LevelDB's log format, used by its write-ahead logs and its manifest: 32 KiB blocks of
// fragments, each behind a 7-byte header (masked CRC-32C, length, type).
namespace vesmiro::transfer::leveldb {

inline constexpr std::uint64_t kLogBlockSize = 32768;
inline constexpr std::uint64_t kLogHeaderSize = 7;

// The records of a log file, joined from their fragments. Reading recovers as LevelDB does: a
// fragment whose checksum fails drops the rest of its block and the record it belongs to,
// fragments of unknown types or without a start are ignored, and a fragment that runs past the
// end of the file (a record cut off by a crash) ends the scan.
class LogRecords {
 public:
  explicit LogRecords(std::string_view file);

  // Views into the file, or into this object for records joined from several fragments.
  [[nodiscard]] const std::vector<std::string_view>& records() const { return records_; }

 private:
  std::deque<std::string> joined_;
  std::vector<std::string_view> records_;
};

// The bytes that append `record` as one log record to a log file that is `fileSize` bytes long:
// zero padding where a block's rest cannot hold a header, then fragments that fill each block.
[[nodiscard]] std::string logFragments(std::uint64_t fileSize, std::string_view record);

}  // namespace vesmiro::transfer::leveldb

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The integer encodings of LevelDB's files: fixed-width little-endian numbers and base-128
// varints (least significant group first, high bit set on every byte but the last).
namespace vesmiro::transfer::leveldb {

// Reads a varint from the front of `input` and drops its bytes. None when the input ends inside
// it or it is longer than the type allows; `input` is then unchanged.
[[nodiscard]] std::optional<std::uint32_t> readVarint32(std::string_view& input);
[[nodiscard]] std::optional<std::uint64_t> readVarint64(std::string_view& input);
// Reads a varint length and that many bytes. None when either does not fit.
[[nodiscard]] std::optional<std::string_view> readLengthPrefixed(std::string_view& input);

void appendVarint(std::string& output, std::uint64_t value);
void appendFixed32(std::string& output, std::uint32_t value);
void appendFixed64(std::string& output, std::uint64_t value);

[[nodiscard]] inline std::uint64_t loadFixed(std::string_view bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return value;
}

}  // namespace vesmiro::transfer::leveldb

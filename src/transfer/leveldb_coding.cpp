/*
 * Turns integers into LevelDB's byte encodings and back. The readers take a view by reference and
 * move it past what they read only on success, so after a failure it still starts at the same
 * field. The writers append to the string they are given.
 */
#include "transfer/leveldb_coding.h"

namespace vesmiro::transfer::leveldb {

namespace {

std::optional<std::uint64_t> readVarint(std::string_view& input, int maxBits) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const int shift = static_cast<int>(7 * i);
    // Allows shifts up to 28 for 32 bits, so five bytes, and up to 63 for 64 bits, so ten.
    if (shift >= maxBits) return std::nullopt;
    const auto byte = static_cast<unsigned char>(input[i]);
    // The bytes 0xAC 0x02 give 44 and then 2 << 7 = 256, together 300.
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80u) == 0) {
      input.remove_prefix(i + 1);
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> readVarint32(std::string_view& input) {
  std::string_view rest = input;
  auto value = readVarint(rest, 32);
  // Five groups of seven bits can hold 35 bits, so the range needs its own check.
  if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
  input = rest;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> readVarint64(std::string_view& input) { return readVarint(input, 64); }

std::optional<std::string_view> readLengthPrefixed(std::string_view& input) {
  // Works on a copy, because the length may be readable while the bytes it promises are missing.
  std::string_view rest = input;
  auto length = readVarint32(rest);
  if (!length || *length > rest.size()) return std::nullopt;
  input = rest.substr(*length);
  return rest.substr(0, *length);
}

void appendVarint(std::string& output, std::uint64_t value) {
  while (value >= 0x80) {
    output.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  output.push_back(static_cast<char>(value));
}

void appendFixed32(std::string& output, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) output.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void appendFixed64(std::string& output, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) output.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace vesmiro::transfer::leveldb

#include "transfer/snappy.h"

#include <cstdint>
#include <cstring>

namespace vesmiro::transfer {

namespace {

// Writes of up to this many bytes past the current element land in spare room behind the
// output, so short literals and copies move in whole words without a length check per byte.
constexpr std::size_t kSlack = 16;
// The densest element, a copy with a 2-byte offset, turns 3 input bytes into 64 output bytes:
// a stated length beyond that ratio can never be reached, and is refused before allocating it.
constexpr std::uint64_t kMaxExpansion = 22;
// The stated length is a 32-bit varint: at most 5 bytes.
constexpr int kMaxLengthVarintBytes = 5;

std::uint32_t loadLittle(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint32_t{p[i]} << (8 * i);
  return value;
}

}  // namespace

bool snappyUncompress(std::string_view compressed, std::string& output) {
  const auto* ip = reinterpret_cast<const unsigned char*>(compressed.data());
  const unsigned char* const ipEnd = ip + compressed.size();

  std::uint64_t length = 0;
  for (int shift = 0;; shift += 7) {
    if (ip == ipEnd || shift >= 7 * kMaxLengthVarintBytes) return false;
    unsigned char byte = *ip++;
    length |= std::uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80u) == 0) break;
  }
  if (length > 0xFFFFFFFFu) return false;
  if (length > static_cast<std::uint64_t>(ipEnd - ip) * kMaxExpansion) return false;

  output.resize(length + kSlack);
  char* const base = output.data();
  char* op = base;
  char* const opEnd = base + length;

  while (ip < ipEnd) {
    const unsigned char tag = *ip++;
    const unsigned kind = tag & 3u;
    if (kind == 0) {
      std::size_t literal = (tag >> 2) + 1;
      if (literal > 60) {
        const int extra = static_cast<int>(literal - 60);
        if (ipEnd - ip < extra) return false;
        literal = std::size_t{loadLittle(ip, extra)} + 1;
        ip += extra;
      }
      if (static_cast<std::size_t>(ipEnd - ip) < literal ||
          static_cast<std::size_t>(opEnd - op) < literal)
        return false;
      if (literal <= 16 && ipEnd - ip >= 16) {
        std::memcpy(op, ip, 16);
      } else {
        std::memcpy(op, ip, literal);
      }
      op += literal;
      ip += literal;
      continue;
    }

    std::size_t copy;
    std::size_t offset;
    if (kind == 1) {
      if (ip == ipEnd) return false;
      copy = 4 + ((tag >> 2) & 7u);
      offset = (static_cast<std::size_t>(tag >> 5) << 8) | *ip++;
    } else {
      const int extra = kind == 2 ? 2 : 4;
      if (ipEnd - ip < extra) return false;
      copy = (tag >> 2) + 1;
      offset = loadLittle(ip, extra);
      ip += extra;
    }
    if (offset == 0 || offset > static_cast<std::size_t>(op - base) ||
        copy > static_cast<std::size_t>(opEnd - op))
      return false;

    const char* from = op - offset;
    if (offset >= 8) {
      // Eight bytes at a time: the source trails the destination by at least a word, so every
      // word read was written before; the last word may spill into the slack.
      for (std::size_t i = 0; i < copy; i += 8) std::memcpy(op + i, from + i, 8);
    } else {
      // A short offset repeats a pattern that the copy itself extends, byte after byte.
      for (std::size_t i = 0; i < copy; ++i) op[i] = from[i];
    }
    op += copy;
  }

  if (op != opEnd) return false;
  output.resize(length);
  return true;
}

}  // namespace vesmiro::transfer

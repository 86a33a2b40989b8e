#include "support/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace vesmiro::support {

namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, 64 for anything else.
constexpr std::array<std::uint8_t, 256> kDecodeTable = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(64);
  for (std::size_t i = 0; i < kStandardAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kStandardAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}();

// A table of two output characters per 12 input bits halves the lookups of the hot loop; the
// recordings sent to the page are tens of megabytes.
constexpr std::array<std::array<char, 2>, 4096> kPairTable = [] {
  std::array<std::array<char, 2>, 4096> table{};
  for (std::size_t i = 0; i < 4096; ++i)
    table[i] = {kStandardAlphabet[i >> 6], kStandardAlphabet[i & 63]};
  return table;
}();

void encodeInto(const unsigned char* in, std::size_t size, char* out) {
  std::size_t i = 0;
  // Six bytes make eight characters: one 8-byte load (two bytes of it belong to the next
  // round, hence the margin) and four pair lookups per round.
  for (; i + 8 <= size; i += 6) {
    std::uint64_t word;
    std::memcpy(&word, in + i, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(out, kPairTable[(word >> 52) & 0xfff].data(), 2);
    std::memcpy(out + 2, kPairTable[(word >> 40) & 0xfff].data(), 2);
    std::memcpy(out + 4, kPairTable[(word >> 28) & 0xfff].data(), 2);
    std::memcpy(out + 6, kPairTable[(word >> 16) & 0xfff].data(), 2);
    out += 8;
  }
  for (; i + 3 <= size; i += 3) {
    std::uint32_t group =
        (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    const auto& high = kPairTable[group >> 12];
    const auto& low = kPairTable[group & 0xfff];
    out[0] = high[0];
    out[1] = high[1];
    out[2] = low[0];
    out[3] = low[1];
    out += 4;
  }
  std::size_t rest = size - i;
  if (rest == 1) {
    std::uint32_t group = std::uint32_t{in[i]} << 16;
    out[0] = kStandardAlphabet[group >> 18];
    out[1] = kStandardAlphabet[(group >> 12) & 63];
    out[2] = '=';
    out[3] = '=';
  } else if (rest == 2) {
    std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out[0] = kStandardAlphabet[group >> 18];
    out[1] = kStandardAlphabet[(group >> 12) & 63];
    out[2] = kStandardAlphabet[(group >> 6) & 63];
    out[3] = '=';
  }
}

}  // namespace

void base64EncodeTo(std::span<const std::byte> bytes, char* out) {
  encodeInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
}

void base64EncodeInto(std::span<const std::byte> bytes, std::string& out) {
  std::size_t start = out.size();
  out.resize(start + base64EncodedSize(bytes.size()));
  base64EncodeTo(bytes, out.data() + start);
}

std::string base64Encode(std::span<const std::byte> bytes) {
  std::string out;
  base64EncodeInto(bytes, out);
  return out;
}

std::string base64Encode(std::string_view bytes) {
  return base64Encode(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::size_t meaningful = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::uint8_t value = 0;
      if (j < meaningful) {
        value = kDecodeTable[static_cast<unsigned char>(text[i + j])];
        if (value == 64) return std::nullopt;
      }
      group = (group << 6) | value;
    }
    out.push_back(static_cast<char>(group >> 16));
    if (meaningful >= 3) out.push_back(static_cast<char>((group >> 8) & 0xff));
    if (meaningful == 4) out.push_back(static_cast<char>(group & 0xff));
    // Non-zero bits below the last whole byte would let two texts decode to the same bytes.
    if (meaningful == 2 && (group & 0xffff) != 0) return std::nullopt;
    if (meaningful == 3 && (group & 0xff) != 0) return std::nullopt;
  }
  return out;
}

std::string base64UrlEncode(std::span<const std::byte> bytes) {
  std::string out = base64Encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
  }
  while (standard.size() % 4 != 0) standard.push_back('=');
  return base64Decode(standard);
}

}  // namespace vesmiro::support

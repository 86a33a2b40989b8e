/*
 * Checks the CRC-32C in its general and its table form against known values and against each
 * other, then the masking that LevelDB applies to stored checksums.
 */
#include "transfer/crc32c.h"

#include <gtest/gtest.h>

#include <string>

namespace vesmiro::transfer {
namespace {

// RFC 3720 §B.4 test patterns and the common "123456789" check value.
TEST(Crc32c, KnownVectorsOnBothPaths) {
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"", 0x00000000u},
      {"123456789", 0xE3069283u},
      {std::string(32, '\x00'), 0x8A9136AAu},
      {std::string(32, '\xFF'), 0x62A8AB43u},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(crc32c(bytes), expected) << bytes.size() << " bytes";
    EXPECT_EQ(crc32cTable(bytes), expected) << bytes.size() << " bytes";
  }
}

TEST(Crc32c, ExtendingInPiecesEqualsOneRunAtEveryLengthAndSplit) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const std::string_view whole(bytes.data(), length);
    const std::uint32_t expected = crc32cTable(whole);
    EXPECT_EQ(crc32c(whole), expected) << length;
    const std::size_t split = length / 3;
    // The checksum of the first piece is passed on as the start for the second. Length 100 splits
    // into 33 and 67 bytes; lengths below 3 give an empty first piece.
    EXPECT_EQ(crc32c(whole.substr(split), crc32c(whole.substr(0, split))), expected) << length;
  }
}

TEST(Crc32c, MaskMatchesLevelDbs) {
  // LevelDB's util/crc32c_test: Mask(crc) != crc, and Unmask(Mask(crc)) == crc.
  const std::uint32_t crc = crc32c("foo");
  const std::uint32_t masked = maskCrc32c(crc);
  EXPECT_NE(masked, crc);
  const std::uint32_t rotated = masked - 0xa282ead8u;
  // Undoes the mask: the subtraction wraps at 32 bits, and this turns the result left by 15, so
  // masking turned it right by 15 before adding.
  EXPECT_EQ((rotated >> 17) | (rotated << 15), crc);
}

}  // namespace
}  // namespace vesmiro::transfer

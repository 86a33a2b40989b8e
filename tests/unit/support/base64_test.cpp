/*
 * Checks the Base64 coder in both alphabets and in both directions, what its decoder refuses, and
 * two hash functions against published digests. A refused text gives nullopt, never a partial
 * result.
 */
#include "support/base64.h"
#include "support/crypto.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesmiro::support {
namespace {

// RFC 4648 §10 test vectors, both directions.
TEST(Base64, RfcVectorsRoundTrip) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(plain), encoded) << plain;
    EXPECT_EQ(base64Decode(encoded), plain) << encoded;
  }
}

TEST(Base64, AllByteValuesRoundTripThroughBothAlphabets) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // Steps of 85 give the lengths 0, 85, 170 and 255, which leave 0, 1, 2 and 0 bytes after whole
  // groups of three. So no padding, two `=` and one `=` all occur.
  for (std::size_t length = 0; length <= bytes.size(); length += 85) {
    std::string piece = bytes.substr(0, length);
    EXPECT_EQ(base64Decode(base64Encode(piece)), piece);
    auto span = std::as_bytes(std::span(piece.data(), piece.size()));
    std::string url = base64UrlEncode(span);
    EXPECT_EQ(url.find_first_of("+/="), std::string::npos) << url;
    EXPECT_EQ(base64UrlDecode(url), piece);
  }
}

// `Zh==` and `Zm9=` look well formed but have bits set that no byte uses: `g` is 32 (100000), `h`
// is 33 (100001), and of these six bits one byte needs just the top two.
TEST(Base64, RefusesMalformedText) {
  for (const char* text : {"Zg=", "Zm9v!", "Z===", "=Zm9", "Zh==", "Zm9=", "Zg==Zg==", "Zm 9v"})
    EXPECT_EQ(base64Decode(text), std::nullopt) << text;
}

TEST(Base64, EncodeIntoAppendsWithoutTouchingEarlierText) {
  std::string out = "x";
  std::string plain = "foobar";
  base64EncodeInto(std::as_bytes(std::span(plain.data(), plain.size())), out);
  EXPECT_EQ(out, "xZm9vYmFy");
}

TEST(Crypto, KnownDigests) {
  // FIPS 180-2 "abc" and RFC 4231 test case 2.
  EXPECT_EQ(lowerHex(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string key = "Jefe";
  EXPECT_EQ(lowerHex(hmacSha256(std::as_bytes(std::span(key.data(), key.size())),
                                "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace vesmiro::support

#include "transfer/snappy.h"

#include <snappy.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vesmiro::transfer {
namespace {

std::string sampleText(std::size_t size, unsigned seed) {
  // Words from a small vocabulary with random runs: literals, near and far copies, and the
  // short-offset copies that repeat a pattern.
  const char* words[] = {"frequency", "gain", "lowshelf", "peaking", "\x00\x01", "aaaaaaaa", "x"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    text += words[random() % 7];
    if (random() % 5 == 0) text.push_back(static_cast<char>(random()));
  }
  text.resize(size);
  return text;
}

TEST(Snappy, ReadsWhatTheRealLibraryWrites) {
  std::string output = "earlier content";
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 60u, 61u, 300u, 4096u, 70000u, 1u << 20}) {
    const std::string original = sampleText(size, static_cast<unsigned>(size));
    std::string compressed;
    snappy::Compress(original.data(), original.size(), &compressed);
    ASSERT_TRUE(snappyUncompress(compressed, output)) << size;
    EXPECT_EQ(output, original) << size;
  }
}

TEST(Snappy, RefusesCorruptStreams) {
  const struct {
    const char* what;
    std::string stream;
  } cases[] = {
      {"empty input", ""},
      {"length varint cut off", "\x80"},
      {"length varint too long", std::string("\xFF\xFF\xFF\xFF\xFF\x01", 6)},
      {"literal past input", std::string("\x05\x10"
                                         "ab",
                                         4)},
      {"literal length bytes missing", std::string("\x05\xF0", 2)},
      {"copy with offset 0", std::string("\x05\x00"
                                         "a"
                                         "\x01\x00",
                                         5)},
      {"copy before the start", std::string("\x06\x00"
                                            "a"
                                            "\x01\x02",
                                            5)},
      {"copy offset bytes missing", std::string("\x06\x00"
                                                "a"
                                                "\x02\x01",
                                                5)},
      {"result shorter than stated", std::string("\x03\x00"
                                                 "a",
                                                 3)},
      {"result longer than stated", std::string("\x01\x04"
                                                "ab",
                                                4)},
      {"stated length beyond any expansion", std::string("\xFF\xFF\xFF\xFF\x0F\x00"
                                                         "a",
                                                         7)},
  };
  std::string output;
  for (const auto& c : cases) EXPECT_FALSE(snappyUncompress(c.stream, output)) << c.what;
}

}  // namespace
}  // namespace vesmiro::transfer

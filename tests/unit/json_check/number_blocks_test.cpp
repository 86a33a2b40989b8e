#include "json_check/number_blocks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vesmiro::json_check {
namespace {

// Arrays of numbers as a scan writes them, with blanks and nesting, some bytes then changed to
// others the block check knows or does not: so blocks stop at every kind of place.
std::string numberArrays(std::mt19937& random) {
  auto pick = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
  std::string text;
  int depth = 0;
  while (text.size() < 1200) {
    switch (pick(8)) {
      case 0:
        text += '[';
        ++depth;
        break;
      case 1:
        if (depth > 0) {
          text += "],";
          --depth;
        }
        break;
      case 2:
        text += " \n\t\r"[pick(4)];
        break;
      default: {
        if (pick(3) == 0) text += '-';
        text += std::to_string(pick(3) == 0 ? 0 : pick(100000));
        if (pick(2) == 0) text += "." + std::to_string(pick(1000));
        if (pick(3) == 0) {
          text += "eE"[pick(2)];
          text += "+-"[pick(2)];
          text += "12";
        }
        text += ',';
      }
    }
  }
  const std::string bytes = "0123456789.eE+-,[] \nx\"{";
  for (int change = pick(4); change > 0; --change)
    text[static_cast<std::size_t>(pick(static_cast<int>(text.size())))] =
        bytes[static_cast<std::size_t>(pick(static_cast<int>(bytes.size())))];
  return text;
}

// The wide way of taking blocks must reach exactly what the narrow one reaches: the same stop,
// state and nesting, from every state and with every number of arrays it may close.
TEST(NumberBlocks, EveryWayTakesTheSameBlocks) {
  if (!numberBlockKernelRuns(NumberBlockKernel::ssse3) ||
      !numberBlockKernelRuns(NumberBlockKernel::avx2))
    GTEST_SKIP() << "this processor offers only one way";
  std::mt19937 random(20261216);
  std::size_t blocksTaken = 0;
  for (int document = 0; document < 400; ++document) {
    const std::string text = numberArrays(random);
    const auto* from = reinterpret_cast<const unsigned char*>(text.data()) + random() % 64;
    const auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
    for (int state = 0; state <= static_cast<int>(NumberArrayState::exponentDigits); ++state) {
      for (std::size_t closable : {0, 1, 3, 64}) {
        const auto start = static_cast<NumberArrayState>(state);
        const NumberBlocksRun narrow =
            checkNumberBlocksWith(NumberBlockKernel::ssse3, from, end, start, closable);
        const NumberBlocksRun wide =
            checkNumberBlocksWith(NumberBlockKernel::avx2, from, end, start, closable);
        ASSERT_EQ(wide.stop - from, narrow.stop - from) << text << " from state " << state;
        ASSERT_EQ(wide.state, narrow.state) << text << " from state " << state;
        ASSERT_EQ(wide.nestingChange, narrow.nestingChange) << text << " from state " << state;
        blocksTaken += static_cast<std::size_t>(narrow.stop - from) / kNumberBlockSize;
      }
    }
  }
  // The documents must let runs go some way, or the comparison says little.
  EXPECT_GT(blocksTaken, 2000u);
}

}  // namespace
}  // namespace vesmiro::json_check

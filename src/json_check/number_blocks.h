#pragma once

#include <cstddef>
#include <cstdint>

namespace vesmiro::json_check {

// Where a document is arrays of numbers (a room scan is little else), the stream check hands
// whole blocks of bytes to this check, which takes a block in a few dozen vector instructions
// instead of a branch per byte. It knows only numbers, commas, brackets and blanks inside an
// array; a block with anything else, or with an error, is left to the general machine, which
// then finds what the block holds or where it fails.

// The grammar's places inside an array of numbers (RFC 8259 §5 and §6).
enum class NumberArrayState : std::uint8_t {
  value,           // after ",": a value must come
  valueOrClose,    // after "[": a value or "]"
  after,           // after a value: "," or "]"
  minus,           // after a number's "-"
  zero,            // a number that began with 0
  integer,         // in the integer digits
  point,           // after ".": a digit must come
  fraction,        // in the fraction digits
  exponent,        // after "e": a sign or a digit
  exponentSign,    // after the exponent's sign: a digit must come
  exponentDigits,  // in the exponent digits
};

inline constexpr std::size_t kNumberBlockSize = 64;

struct NumberBlocksRun {
  // The first byte not taken: `from` plus a whole number of blocks.
  const unsigned char* stop;
  NumberArrayState state;
  // Arrays opened (above zero) or closed (below) between `from` and `stop`.
  std::ptrdiff_t nestingChange;
};

// Takes whole blocks from `from` on (never reading at or past `end`) while each keeps to the
// grammar from `state`, holds nothing but numbers, commas, brackets and blanks, and closes at
// most `closable` of the arrays open at `from`. The caller must be inside an array, in `state`,
// and that array's `closable` outer containers must be arrays too.
[[nodiscard]] NumberBlocksRun checkNumberBlocks(const unsigned char* from, const unsigned char* end,
                                                NumberArrayState state, std::size_t closable);

// Whether this processor runs the block check; where it does not, every run takes nothing.
[[nodiscard]] bool numberBlocksAvailable();

// The ways of taking blocks, for tests that hold one against another.
enum class NumberBlockKernel : std::uint8_t { ssse3, avx2 };
[[nodiscard]] bool numberBlockKernelRuns(NumberBlockKernel kernel);
[[nodiscard]] NumberBlocksRun checkNumberBlocksWith(NumberBlockKernel kernel,
                                                    const unsigned char* from,
                                                    const unsigned char* end,
                                                    NumberArrayState state, std::size_t closable);

}  // namespace vesmiro::json_check

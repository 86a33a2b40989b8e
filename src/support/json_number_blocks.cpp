#include "support/json_number_blocks.h"

#include <array>
#include <bit>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VESMIRO_NUMBER_BLOCKS_X86 1
#endif

namespace vesmiro::support {

namespace {

// A block is checked without a branch per byte by treating the grammar as a finite automaton
// and composing, for every byte, the map "state before → state after" (Mytkowicz, Musuvathi and
// Schulte, "Data-parallel finite-state machines", ASPLOS 2014). With at most 16 states such a
// map is one 16-byte vector, and composing two maps is one byte shuffle. The maps of all pairs
// of byte classes are made once, so a block of 64 bytes costs 32 table loads and shuffles; the
// block is taken when the composed map sends the state the check is in anywhere but `kStuck`.

enum ByteClass : std::uint8_t {
  kOther,  // anything the block check leaves to the general machine
  kZero,
  kNonZeroDigit,
  kPoint,
  kExponentMark,  // e or E
  kPlus,
  kMinus,
  kComma,
  kOpen,
  kClose,
  kBlank,
  kClassCount,
};

constexpr std::uint8_t kStateCount = 11;
// Where a byte the block check does not take leads; it leads nowhere else.
constexpr std::uint8_t kStuck = kStateCount;

constexpr std::uint8_t next(std::uint8_t from, std::uint8_t byteClass) {
  using S = NumberArrayState;
  const auto state = static_cast<S>(from);
  constexpr auto to = [](S s) { return static_cast<std::uint8_t>(s); };
  if (from >= kStateCount) return kStuck;
  const bool valueStarts = state == S::value || state == S::valueOrClose;
  const bool numberMayEnd =
      state == S::zero || state == S::integer || state == S::fraction || state == S::exponentDigits;
  const bool exponentDigit =
      state == S::exponent || state == S::exponentSign || state == S::exponentDigits;
  switch (byteClass) {
    case kBlank:
      if (valueStarts || state == S::after) return from;
      if (numberMayEnd) return to(S::after);
      break;
    case kOpen:
      if (valueStarts) return to(S::valueOrClose);
      break;
    case kClose:
      if (state == S::valueOrClose || state == S::after || numberMayEnd) return to(S::after);
      break;
    case kComma:
      if (state == S::after || numberMayEnd) return to(S::value);
      break;
    case kMinus:
      if (valueStarts) return to(S::minus);
      if (state == S::exponent) return to(S::exponentSign);
      break;
    case kPlus:
      if (state == S::exponent) return to(S::exponentSign);
      break;
    case kZero:
    case kNonZeroDigit:
      // A leading zero takes no digit after it (RFC 8259 §6).
      if (valueStarts || state == S::minus) return to(byteClass == kZero ? S::zero : S::integer);
      if (state == S::integer) return to(S::integer);
      if (state == S::point || state == S::fraction) return to(S::fraction);
      if (exponentDigit) return to(S::exponentDigits);
      break;
    case kPoint:
      if (state == S::zero || state == S::integer) return to(S::point);
      break;
    case kExponentMark:
      if (state == S::zero || state == S::integer || state == S::fraction) return to(S::exponent);
      break;
    default:
      break;
  }
  return kStuck;
}

// The map of every pair of classes, first byte's class major, as shuffle operands.
struct alignas(16) StateMap {
  std::array<std::uint8_t, 16> to;
};
constexpr std::size_t kPairCount = kClassCount * kClassCount;
constexpr auto kPairMaps = [] {
  std::array<StateMap, kPairCount> maps{};
  for (std::uint8_t first = 0; first < kClassCount; ++first)
    for (std::uint8_t second = 0; second < kClassCount; ++second)
      for (std::uint8_t from = 0; from < 16; ++from)
        maps[first * kClassCount + second].to[from] = next(next(from, first), second);
  return maps;
}();

// The map of every four classes, pair after pair: 229 KiB, made on first use, of which a
// document's few kinds of quadruple touch only a few lines.
const StateMap* quadMaps() {
  static const auto* maps = [] {
    auto* made = new StateMap[kPairCount * kPairCount];
    for (std::size_t first = 0; first < kPairCount; ++first)
      for (std::size_t second = 0; second < kPairCount; ++second)
        for (std::size_t from = 0; from < 16; ++from)
          made[first * kPairCount + second].to[from] =
              kPairMaps[second].to[kPairMaps[first].to[from]];
    return made;
  }();
  return maps;
}

// For eight brackets in order (bit set: a closing one), the lowest running depth reached from
// zero and the depth at the end.
struct BracketRun {
  std::int8_t lowest;
  std::int8_t change;
};
constexpr auto kBracketRuns = [] {
  std::array<BracketRun, 256> runs{};
  for (unsigned order = 0; order < 256; ++order) {
    int depth = 0;
    int lowest = 0;
    for (int bracket = 0; bracket < 8; ++bracket) {
      depth += (order >> bracket & 1u) != 0 ? -1 : 1;
      lowest = depth < lowest ? depth : lowest;
    }
    runs[order] = {static_cast<std::int8_t>(lowest), static_cast<std::int8_t>(depth)};
  }
  return runs;
}();

#if defined(VESMIRO_NUMBER_BLOCKS_X86)

#define VESMIRO_SSSE3 __attribute__((target("ssse3,popcnt")))
#define VESMIRO_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

// Whether the brackets of a block, in order, never close more arrays than `depth`.
inline bool keepsOpen(std::uint64_t opens, std::uint64_t closes, std::int64_t depth) {
  for (std::uint64_t brackets = opens | closes; brackets != 0; brackets &= brackets - 1) {
    const std::uint64_t bracket = brackets & (~brackets + 1);
    depth += (opens & bracket) != 0 ? 1 : -1;
    if (depth < 0) return false;
  }
  return true;
}

// The same without a branch per bracket: the brackets are gathered in order into the low bits
// and looked up eight at a time. Bits past the last bracket read as opening ones, which cannot
// lower the depth.
[[gnu::always_inline]] VESMIRO_AVX2 inline bool keepsOpenGathered(std::uint64_t opens,
                                                                  std::uint64_t closes,
                                                                  std::int64_t depth) {
  const std::uint64_t brackets = opens | closes;
  const std::uint64_t order = _pext_u64(closes, brackets);
  const int count = std::popcount(brackets);
  for (int at = 0; at < count; at += 8) {
    const BracketRun run = kBracketRuns[(order >> at) & 0xFF];
    if (depth + run.lowest < 0) return false;
    depth += run.change;
  }
  return true;
}

// The class tables, looked up by a byte's low half in the row of its high half: only the high
// halves 0 (tab, line feed, return), 2 (blank, sign, comma, point), 3 (digits), 4 and 6 (E and
// e) and 5 (brackets) hold bytes the block check takes.
struct ClassRows {
  static constexpr char B = kBlank, Z = kZero, D = kNonZeroDigit, O = kOther;
  static constexpr char controls[16] = {O, O, O, O, O, O, O, O, O, B, B, O, O, B, O, O};
  static constexpr char punctuation[16] = {B, O, O, O,     O,      O,      O,      O,
                                           O, O, O, kPlus, kComma, kMinus, kPoint, O};
  static constexpr char digits[16] = {Z, D, D, D, D, D, D, D, D, D, O, O, O, O, O, O};
  static constexpr char brackets[16] = {O, O, O, O, O, O, O, O, O, O, O, kOpen, O, kClose, O, O};
  static constexpr char letterE[16] = {O, O, O, O, O, kExponentMark, O, O, O, O, O, O, O, O, O, O};
};

VESMIRO_SSSE3 inline __m128i rowOf(const char (&row)[16]) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
}

VESMIRO_SSSE3 inline __m128i classesOfRow(__m128i high, __m128i low, char highHalf, __m128i row) {
  return _mm_and_si128(_mm_cmpeq_epi8(high, _mm_set1_epi8(highHalf)), _mm_shuffle_epi8(row, low));
}

VESMIRO_SSSE3 inline __m128i classify(__m128i bytes) {
  const __m128i lowMask = _mm_set1_epi8(0x0F);
  const __m128i low = _mm_and_si128(bytes, lowMask);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), lowMask);
  // 4 | 2 and 6 | 2 are both 6, and no other high half gives 6.
  const __m128i eRow =
      classesOfRow(_mm_or_si128(high, _mm_set1_epi8(2)), low, 6, rowOf(ClassRows::letterE));
  return _mm_or_si128(
      _mm_or_si128(classesOfRow(high, low, 0, rowOf(ClassRows::controls)),
                   classesOfRow(high, low, 2, rowOf(ClassRows::punctuation))),
      _mm_or_si128(_mm_or_si128(classesOfRow(high, low, 3, rowOf(ClassRows::digits)),
                                classesOfRow(high, low, 5, rowOf(ClassRows::brackets))),
                   eRow));
}

VESMIRO_AVX2 inline __m256i rowOf256(const char (&row)[16]) {
  return _mm256_broadcastsi128_si256(rowOf(row));
}

VESMIRO_AVX2 inline __m256i classesOfRow256(__m256i high, __m256i low, char highHalf, __m256i row) {
  return _mm256_and_si256(_mm256_cmpeq_epi8(high, _mm256_set1_epi8(highHalf)),
                          _mm256_shuffle_epi8(row, low));
}

VESMIRO_AVX2 inline __m256i classify256(__m256i bytes) {
  const __m256i lowMask = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_and_si256(bytes, lowMask);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), lowMask);
  const __m256i eRow = classesOfRow256(_mm256_or_si256(high, _mm256_set1_epi8(2)), low, 6,
                                       rowOf256(ClassRows::letterE));
  return _mm256_or_si256(
      _mm256_or_si256(classesOfRow256(high, low, 0, rowOf256(ClassRows::controls)),
                      classesOfRow256(high, low, 2, rowOf256(ClassRows::punctuation))),
      _mm256_or_si256(_mm256_or_si256(classesOfRow256(high, low, 3, rowOf256(ClassRows::digits)),
                                      classesOfRow256(high, low, 5, rowOf256(ClassRows::brackets))),
                      eRow));
}

// pmaddubsw adds the first class of a pair times the class count to the second, pmaddwd the
// first pair of a quadruple times the pair count to the second; the shift makes the index an
// offset into the table of maps.
constexpr short kPairWeights = 0x0100 | kClassCount;
constexpr int kQuadWeights = 0x00010000 | static_cast<int>(kPairCount);
constexpr int kMapShift = 4;
static_assert(sizeof(StateMap) == 1 << kMapShift);

VESMIRO_SSSE3 inline void storeQuadOffsets(__m128i classes, std::uint32_t* into) {
  const __m128i quadruples = _mm_madd_epi16(
      _mm_maddubs_epi16(classes, _mm_set1_epi16(kPairWeights)), _mm_set1_epi32(kQuadWeights));
  _mm_store_si128(reinterpret_cast<__m128i*>(into), _mm_slli_epi32(quadruples, kMapShift));
}

VESMIRO_AVX2 inline void storeQuadOffsets256(__m256i classes, std::uint32_t* into) {
  const __m256i quadruples =
      _mm256_madd_epi16(_mm256_maddubs_epi16(classes, _mm256_set1_epi16(kPairWeights)),
                        _mm256_set1_epi32(kQuadWeights));
  _mm256_store_si256(reinterpret_cast<__m256i*>(into), _mm256_slli_epi32(quadruples, kMapShift));
}

constexpr int kQuadsPerBlock = kNumberBlockSize / 4;

// The maps are composed from the last quadruple back to the first: `map ∘ next` is a shuffle of
// the running map by the table entry, which the shuffle can read straight from memory. The
// block is composed as two independent halves, so one shuffle need not wait for the one before,
// and the halves are joined at the end.
VESMIRO_SSSE3 inline std::uint8_t reachedSsse3(const std::uint32_t* offsets, const StateMap* quads,
                                               std::uint8_t at) {
  const auto* maps = reinterpret_cast<const unsigned char*>(quads);
  auto map = [&](int quad) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(maps + offsets[quad]));
  };
  constexpr int kHalf = kQuadsPerBlock / 2;
  __m128i firstHalf = map(kHalf - 1);
  __m128i secondHalf = map(kQuadsPerBlock - 1);
#pragma GCC unroll 8
  for (int quad = kHalf - 2; quad >= 0; --quad) {
    firstHalf = _mm_shuffle_epi8(firstHalf, map(quad));
    secondHalf = _mm_shuffle_epi8(secondHalf, map(kHalf + quad));
  }
  alignas(16) std::uint8_t whole[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(whole), _mm_shuffle_epi8(secondHalf, firstHalf));
  return whole[at];
}

// The maps of two quadruples, one in each lane.
VESMIRO_AVX2 inline __m256i mapPair(const unsigned char* maps, std::uint32_t low,
                                    std::uint32_t high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(maps + low))),
      _mm_load_si128(reinterpret_cast<const __m128i*>(maps + high)), 1);
}

// The same with both halves in one register, one in each lane, so one shuffle composes both.
VESMIRO_AVX2 inline std::uint8_t reachedAvx2(const std::uint32_t* offsets, const StateMap* quads,
                                             std::uint8_t at) {
  const auto* maps = reinterpret_cast<const unsigned char*>(quads);
  constexpr int kHalf = kQuadsPerBlock / 2;
  __m256i halves = mapPair(maps, offsets[kHalf - 1], offsets[kQuadsPerBlock - 1]);
#pragma GCC unroll 8
  for (int quad = kHalf - 2; quad >= 0; --quad)
    halves = _mm256_shuffle_epi8(halves, mapPair(maps, offsets[quad], offsets[kHalf + quad]));
  alignas(16) std::uint8_t whole[16];
  _mm_store_si128(
      reinterpret_cast<__m128i*>(whole),
      _mm_shuffle_epi8(_mm256_extracti128_si256(halves, 1), _mm256_castsi256_si128(halves)));
  return whole[at];
}

// One block: the state it reaches (kStuck when it is not taken) and its bracket masks.
struct Block {
  std::uint8_t reached;
  std::uint64_t opens;
  std::uint64_t closes;
};

[[gnu::always_inline]] VESMIRO_SSSE3 inline Block blockSsse3(const unsigned char* p,
                                                             const StateMap* quads,
                                                             std::uint8_t at) {
  alignas(16) std::uint32_t offsets[kQuadsPerBlock];
  Block block{0, 0, 0};
  for (int part = 0; part < 4; ++part) {
    const __m128i classes =
        classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part)));
    storeQuadOffsets(classes, offsets + 4 * part);
    auto mask = [&](ByteClass byteClass) {
      return std::uint64_t{static_cast<std::uint16_t>(
                 _mm_movemask_epi8(_mm_cmpeq_epi8(classes, _mm_set1_epi8(byteClass))))}
             << (16 * part);
    };
    block.opens |= mask(kOpen);
    block.closes |= mask(kClose);
  }
  block.reached = reachedSsse3(offsets, quads, at);
  return block;
}

VESMIRO_AVX2 inline std::uint32_t classMask256(__m256i classes, ByteClass byteClass) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, _mm256_set1_epi8(byteClass))));
}

[[gnu::always_inline]] VESMIRO_AVX2 inline Block blockAvx2(const unsigned char* p,
                                                           const StateMap* quads, std::uint8_t at) {
  alignas(32) std::uint32_t offsets[kQuadsPerBlock];
  Block block{0, 0, 0};
  for (int part = 0; part < 2; ++part) {
    const __m256i classes =
        classify256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * part)));
    storeQuadOffsets256(classes, offsets + 8 * part);
    block.opens |= std::uint64_t{classMask256(classes, kOpen)} << (32 * part);
    block.closes |= std::uint64_t{classMask256(classes, kClose)} << (32 * part);
  }
  block.reached = reachedAvx2(offsets, quads, at);
  return block;
}

// Where a run over blocks stands: the state and how many arrays may still close.
struct RunState {
  std::uint8_t at;
  std::int64_t depth;

  // Whether the block may close more arrays than are left, so its brackets need a look in order.
  [[gnu::always_inline]] [[nodiscard]] bool mayCloseTooMany(const Block& block) const {
    return block.closes != 0 && std::popcount(block.closes) > depth;
  }
  [[gnu::always_inline]] void take(const Block& block) {
    depth += std::popcount(block.opens) - std::popcount(block.closes);
    at = block.reached;
  }
  [[gnu::always_inline]] [[nodiscard]] NumberBlocksRun ended(const unsigned char* stop,
                                                             std::int64_t closable) const {
    return {stop, static_cast<NumberArrayState>(at), static_cast<std::ptrdiff_t>(depth - closable)};
  }
};

using Runner = NumberBlocksRun (*)(const unsigned char*, const unsigned char*, NumberArrayState,
                                   std::int64_t);

// One loop for each processor kind, so everything in it is compiled for that kind.
VESMIRO_SSSE3 NumberBlocksRun runSsse3(const unsigned char* p, const unsigned char* end,
                                       NumberArrayState state, std::int64_t closable) {
  const StateMap* quads = quadMaps();
  RunState run{static_cast<std::uint8_t>(state), closable};
  for (; end - p >= static_cast<std::ptrdiff_t>(kNumberBlockSize); p += kNumberBlockSize) {
    const Block block = blockSsse3(p, quads, run.at);
    if (block.reached == kStuck ||
        (run.mayCloseTooMany(block) && !keepsOpen(block.opens, block.closes, run.depth)))
      break;
    run.take(block);
  }
  return run.ended(p, closable);
}

VESMIRO_AVX2 NumberBlocksRun runAvx2(const unsigned char* p, const unsigned char* end,
                                     NumberArrayState state, std::int64_t closable) {
  const StateMap* quads = quadMaps();
  RunState run{static_cast<std::uint8_t>(state), closable};
  for (; end - p >= static_cast<std::ptrdiff_t>(kNumberBlockSize); p += kNumberBlockSize) {
    const Block block = blockAvx2(p, quads, run.at);
    if (block.reached == kStuck ||
        (run.mayCloseTooMany(block) && !keepsOpenGathered(block.opens, block.closes, run.depth)))
      break;
    run.take(block);
  }
  return run.ended(p, closable);
}

// The widest way this processor offers. The gathering of brackets is left out on the processors
// that run it in microcode, where it costs more than the walk it replaces.
Runner runner() {
  static const Runner chosen = []() -> Runner {
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("popcnt") && !__builtin_cpu_is("znver1") &&
        !__builtin_cpu_is("znver2"))
      return runAvx2;
    if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt")) return runSsse3;
    return nullptr;
  }();
  return chosen;
}

#endif

}  // namespace

bool numberBlocksAvailable() {
#if defined(VESMIRO_NUMBER_BLOCKS_X86)
  return runner() != nullptr;
#else
  return false;
#endif
}

NumberBlocksRun checkNumberBlocks(const unsigned char* from, const unsigned char* end,
                                  NumberArrayState state, std::size_t closable) {
#if defined(VESMIRO_NUMBER_BLOCKS_X86)
  if (Runner run = runner(); run != nullptr)
    return run(from, end, state, static_cast<std::int64_t>(closable));
#endif
  return {from, state, 0};
}

}  // namespace vesmiro::support

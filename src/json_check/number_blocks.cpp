#include "json_check/number_blocks.h"

#include <array>
#include <bit>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VESMIRO_NUMBER_BLOCKS_X86 1
#endif

namespace vesmiro::json_check {

namespace {

// A block is checked without a branch per byte by treating the grammar as a finite automaton
// and composing, for every byte, the map "state before → state after" (Mytkowicz, Musuvathi and
// Schulte, "Data-parallel finite-state machines", ASPLOS 2014). With at most 16 states such a
// map is one 16-byte vector, and composing two maps is one byte shuffle. The maps of every run
// of four byte classes are made once, so a block of 64 bytes costs 16 table loads and shuffles;
// the block is taken when the composed map sends the state the check is in anywhere but
// `kStuck`. Brackets are counted beside it, since an automaton cannot count them.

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

// The map of every four classes, pair after pair: 229 KiB, of which a document's few kinds of
// quadruple touch only a few lines. A plain function, not a lambda: a lambda is implicitly
// constexpr, and the compiler spent twenty seconds trying to evaluate this one before giving up.
StateMap* makeQuadMaps() {
  std::array<StateMap, kPairCount> pairs{};
  for (std::uint8_t first = 0; first < kClassCount; ++first)
    for (std::uint8_t second = 0; second < kClassCount; ++second)
      for (std::uint8_t from = 0; from < 16; ++from)
        pairs[first * kClassCount + second].to[from] = next(next(from, first), second);
  auto* made = new StateMap[kPairCount * kPairCount];
  for (std::size_t first = 0; first < kPairCount; ++first)
    for (std::size_t second = 0; second < kPairCount; ++second)
      for (std::size_t from = 0; from < 16; ++from)
        made[first * kPairCount + second].to[from] = pairs[second].to[pairs[first].to[from]];
  return made;
}

// Made on first use.
const StateMap* quadMaps() {
  static const StateMap* const maps = makeQuadMaps();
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

// The class of each byte. Digits are told by their distance from '0'. The twelve other bytes
// the block check takes are hashed to a slot of their own from a value for their low half plus
// one for their high half (the values were searched for that); a byte counts as the slot's
// only if it is the byte the slot expects, so every other byte is kOther.
struct ClassHash {
  static constexpr char O = kOther;
  static constexpr char forLow[16] = {7, 0, 0, 0, 0, 15, 0, 0, 0, 4, 3, 10, 1, 13, 2, 0};
  static constexpr char forHigh[16] = {12, 0, 4, 0, 4, 10, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  static constexpr char expected[16] = {'\t', '-',  'e', 'E', '[', ',', '.', ']',
                                        0,    '\r', 0,   ' ', 0,   0,   '+', '\n'};
  static constexpr char byteClass[16] = {kBlank,
                                         kMinus,
                                         kExponentMark,
                                         kExponentMark,
                                         kOpen,
                                         kComma,
                                         kPoint,
                                         kClose,
                                         O,
                                         kBlank,
                                         O,
                                         kBlank,
                                         O,
                                         O,
                                         kPlus,
                                         kBlank};
};

constexpr bool hashIsRight() {
  constexpr char kTaken[] = "\t\n\r +,-.Ee[]";
  for (char c : std::string_view(kTaken, sizeof kTaken - 1)) {
    const auto byte = static_cast<unsigned char>(c);
    const int slot = (ClassHash::forLow[byte & 15] + ClassHash::forHigh[byte >> 4]) & 15;
    if (ClassHash::expected[slot] != c) return false;
  }
  return true;
}
static_assert(hashIsRight());

VESMIRO_SSSE3 inline __m128i table(const char (&row)[16]) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
}

VESMIRO_SSSE3 inline __m128i classify(__m128i bytes) {
  const __m128i lowMask = _mm_set1_epi8(0x0F);
  const __m128i low = _mm_and_si128(bytes, lowMask);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), lowMask);
  // The sum stays below 32, and a shuffle reads only its low four bits.
  const __m128i slot = _mm_add_epi8(_mm_shuffle_epi8(table(ClassHash::forLow), low),
                                    _mm_shuffle_epi8(table(ClassHash::forHigh), high));
  const __m128i isTheByte =
      _mm_cmpeq_epi8(_mm_shuffle_epi8(table(ClassHash::expected), slot), bytes);
  const __m128i others =
      _mm_and_si128(isTheByte, _mm_shuffle_epi8(table(ClassHash::byteClass), slot));
  const __m128i fromZero = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(fromZero, _mm_set1_epi8(9)), fromZero);
  static_assert(kNonZeroDigit == kZero + 1);
  const __m128i digits = _mm_and_si128(
      isDigit, _mm_add_epi8(_mm_min_epu8(fromZero, _mm_set1_epi8(1)), _mm_set1_epi8(kZero)));
  return _mm_or_si128(others, digits);
}

VESMIRO_AVX2 inline __m256i table256(const char (&row)[16]) {
  return _mm256_broadcastsi128_si256(table(row));
}

VESMIRO_AVX2 inline __m256i classify256(__m256i bytes) {
  const __m256i lowMask = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_and_si256(bytes, lowMask);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), lowMask);
  const __m256i slot = _mm256_add_epi8(_mm256_shuffle_epi8(table256(ClassHash::forLow), low),
                                       _mm256_shuffle_epi8(table256(ClassHash::forHigh), high));
  const __m256i isTheByte =
      _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table256(ClassHash::expected), slot), bytes);
  const __m256i others =
      _mm256_and_si256(isTheByte, _mm256_shuffle_epi8(table256(ClassHash::byteClass), slot));
  const __m256i fromZero = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
  const __m256i isDigit =
      _mm256_cmpeq_epi8(_mm256_min_epu8(fromZero, _mm256_set1_epi8(9)), fromZero);
  const __m256i digits = _mm256_and_si256(
      isDigit,
      _mm256_add_epi8(_mm256_min_epu8(fromZero, _mm256_set1_epi8(1)), _mm256_set1_epi8(kZero)));
  return _mm256_or_si256(others, digits);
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

Runner kernelRunner(NumberBlockKernel kernel) {
  switch (kernel) {
    case NumberBlockKernel::ssse3:
      if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt")) return runSsse3;
      break;
    case NumberBlockKernel::avx2:
      if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
          __builtin_cpu_supports("popcnt"))
        return runAvx2;
      break;
  }
  return nullptr;
}

// The widest way this processor offers. The wide way is left out on the processors that gather
// bits in microcode, where the gathering of brackets costs more than the walk it replaces.
Runner runner() {
  static const Runner chosen = []() -> Runner {
    if (!__builtin_cpu_is("znver1") && !__builtin_cpu_is("znver2"))
      if (Runner wide = kernelRunner(NumberBlockKernel::avx2)) return wide;
    return kernelRunner(NumberBlockKernel::ssse3);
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

bool numberBlockKernelRuns(NumberBlockKernel kernel) {
#if defined(VESMIRO_NUMBER_BLOCKS_X86)
  return kernelRunner(kernel) != nullptr;
#else
  (void)kernel;
  return false;
#endif
}

NumberBlocksRun checkNumberBlocksWith(NumberBlockKernel kernel, const unsigned char* from,
                                      const unsigned char* end, NumberArrayState state,
                                      std::size_t closable) {
#if defined(VESMIRO_NUMBER_BLOCKS_X86)
  if (Runner run = kernelRunner(kernel); run != nullptr)
    return run(from, end, state, static_cast<std::int64_t>(closable));
#else
  (void)kernel;
#endif
  return {from, state, 0};
}

NumberBlocksRun checkNumberBlocks(const unsigned char* from, const unsigned char* end,
                                  NumberArrayState state, std::size_t closable) {
#if defined(VESMIRO_NUMBER_BLOCKS_X86)
  if (Runner run = runner(); run != nullptr)
    return run(from, end, state, static_cast<std::int64_t>(closable));
#endif
  return {from, state, 0};
}

}  // namespace vesmiro::json_check

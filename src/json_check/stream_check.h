#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// The JSON check of uploads: a room scan from the phone (up to 200 MiB, mostly arrays of
// numbers) and a backup's envelope are checked while they arrive, without building them. Its
// speed is measured by bench/scan_check_bench.cpp against parsing the scan, and its grammar is
// fuzzed by fuzz/json_stream_check_fuzzer.cpp against a full parser.
//
// A piece runs through three paths, tried in this order at each point:
// - Number blocks (number_blocks.h): inside an array, at least 64 bytes from the piece's end,
//   whole 64-byte blocks of numbers, commas, brackets and blanks are taken with vector
//   instructions, where the processor has them. A block that holds anything else sends the
//   check on, and each miss in a row doubles the distance before the next try.
// - Tokens: while at least 64 bytes are left, numbers, literals, plain strings, commas and
//   brackets are taken token after token, without the state switch.
// - The byte machine: everything else, one byte at a time: escapes, text that is not ASCII,
//   the members of a top-level object, and the last bytes of every piece.
namespace vesmiro::json_check {

// Checks the grammar of JSON text (RFC 8259, UTF-8) in one pass, fed in pieces of any size as
// they arrive, and builds nothing. A body can so be checked while it is still being received,
// and a large one costs no second pass. Only the members of a top-level object are reported,
// with their string values decoded, because that is all the stores ever read of a document
// that is mostly numbers.
class JsonStreamCheck {
 public:
  enum class Kind { string, object, other };

  struct Member {
    std::string_view name;
    Kind kind;
    std::string_view text;  // the decoded value when `kind` is string
    bool cut;               // the name or the text was longer than the capture limit
  };
  using MemberSeen = std::function<void(const Member&)>;

  // `memberSeen` sees each member of a top-level object once its value has begun (strings: once
  // they have ended). Names and strings are kept up to `captureLimit` bytes; a member given
  // twice is reported twice, so the last report is the one a reader of the whole object sees.
  explicit JsonStreamCheck(MemberSeen memberSeen = {},
                           std::size_t captureLimit = std::numeric_limits<std::size_t>::max());

  // Takes the next piece of the text; false once the text can no longer be JSON.
  bool feed(std::string_view piece);
  // Whether everything fed was exactly one JSON value with blanks around it.
  [[nodiscard]] bool finish();
  // Whether the top-level value is an object (as far as it has been seen).
  [[nodiscard]] bool topLevelIsObject() const { return topLevelIsObject_; }

 private:
  // How many bytes the fast path keeps clear of a piece's end.
  static constexpr std::size_t kLookahead = 64;

  enum class Mode : std::uint8_t {
    value,           // a value must come
    valueOrClose,    // just after "[": a value or "]"
    nameOrClose,     // just after "{": a member name or "}"
    name,            // after "," in an object: a member name
    colon,           // after a member name
    after,           // after a value inside an array or object: "," or the closer
    end,             // after the top-level value: blanks only
    string,          // inside a string
    escape,          // after a backslash in a string
    unicode,         // inside the four hex digits of "\u"
    lowBackslash,    // a high surrogate wants "\u" and a low one next
    lowU,            // ... the "u" of it
    utf8,            // inside a multi-byte UTF-8 sequence
    minus,           // a number after "-": a digit must come
    zero,            // a number that began with 0
    integer,         // in the integer digits
    point,           // after ".": a digit must come
    fraction,        // in the fraction digits
    exponent,        // after "e": a sign or digit
    exponentSign,    // after the exponent's sign: a digit must come
    exponentDigits,  // in the exponent digits
    literal,         // inside true, false or null
    failed,
  };

  const unsigned char* fastTokens(const unsigned char* p, const unsigned char* end,
                                  const unsigned char* yieldAt);
  const unsigned char* numberBlocks(const unsigned char* p, const unsigned char* end,
                                    const unsigned char*& blocksFrom);
  const unsigned char* startValue(const unsigned char* p);
  const unsigned char* inString(const unsigned char* p, const unsigned char* end);
  void valueEnded();
  void stringEnded();
  void capture(const unsigned char* from, const unsigned char* to);
  void captureCodePoint(std::uint32_t code);
  [[nodiscard]] bool atTopLevelOfObject() const { return stack_.depth() == 1 && topLevelIsObject_; }

  Mode mode_ = Mode::value;
  // The open arrays and objects, innermost last; kept on the heap so
  // no input can exhaust the thread's stack. Grown by hand: a push is on the hot path of every
  // array, and the library's push_back is a call with checks each time.
  // An enum rather than char, so that writing one cannot alias every other member and make the
  // compiler reload them all on the hot path.
  enum class Bracket : std::uint8_t { array, object };
  class Nesting {
   public:
    void push(Bracket bracket) {
      if (depth_ == brackets_.size()) brackets_.resize(brackets_.size() * 2 + 64);
      brackets_[depth_++] = bracket;
    }
    void pop(std::size_t count = 1) { depth_ -= count; }
    // How many of the innermost entries, up to `most`, are `bracket`.
    [[nodiscard]] std::size_t innermost(Bracket bracket, std::size_t most) const {
      std::size_t count = 0;
      while (count < most && count < depth_ && brackets_[depth_ - 1 - count] == bracket) ++count;
      return count;
    }
    [[nodiscard]] Bracket top() const { return brackets_[depth_ - 1]; }
    [[nodiscard]] std::size_t depth() const { return depth_; }
    [[nodiscard]] bool empty() const { return depth_ == 0; }

   private:
    std::vector<Bracket> brackets_;
    std::size_t depth_ = 0;
  };
  Nesting stack_;
  bool topLevelIsObject_ = false;
  // Blocks in a row the block check could not take; each one doubles how far the token path
  // goes before the block check is tried again, so text it never takes costs it little.
  std::uint8_t blockMisses_ = 0;

  // String state: whether the string is a name, what the escape reads and what UTF-8 wants.
  bool inName_ = false;
  std::uint32_t escapeValue_ = 0;
  std::uint32_t highSurrogate_ = 0;
  std::uint8_t hexLeft_ = 0;
  std::uint8_t utf8Left_ = 0;
  unsigned char utf8Low_ = 0x80;
  unsigned char utf8High_ = 0xBF;
  std::string_view literal_;
  std::size_t literalAt_ = 0;

  // What the top-level members are reported with.
  MemberSeen memberSeen_;
  std::size_t captureLimit_;
  std::string* captureInto_ = nullptr;
  bool captureCut_ = false;
  std::string name_;
  bool nameCut_ = false;
  std::string text_;
};

}  // namespace vesmiro::json_check

// One file longer than the others on purpose: the byte machine and the token path below are one
// state machine over one state, and the token path hands each point back to the byte machine in
// the middle of a value; read apart, neither half shows when the other may take over.
#include "json_check/stream_check.h"

#include "json_check/number_blocks.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesmiro::json_check {

namespace {

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }

// Skips digits eight bytes at a time, reading past the run: only where at least eight bytes
// follow `p`. A byte is a digit when its high nibble is 3 both before and after adding 6; the
// add can carry only out of a byte of 0xFA or more, which is already no digit, so the carry
// spoils only bytes after the first non-digit.
inline const unsigned char* skipDigitsAhead(const unsigned char* p, const unsigned char* limit) {
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
  constexpr std::uint64_t kThrees = 0x3030303030303030ull;
  constexpr std::uint64_t kSixes = 0x0606060606060606ull;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  while (p < limit) {
    std::uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    std::uint64_t off = ((bytes & kHigh) ^ kThrees) | (((bytes + kSixes) & kHigh) ^ kThrees);
    // The top bit of each byte of `other` tells whether that byte of `off` is not zero.
    std::uint64_t other = (((off & kLow7) + kLow7) | off) & ~kLow7;
    if (other != 0) return p + (__builtin_ctzll(other) >> 3);
    p += 8;
  }
  return p;
}

const unsigned char* skipBlanks(const unsigned char* p, const unsigned char* end) {
  while (p != end && isBlank(*p)) ++p;
  return p;
}

// Numbers are most of a scan, so runs of digits and of plain string characters are skipped
// sixteen bytes at a time where the processor offers it.
const unsigned char* skipDigits(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i belowZero = _mm_set1_epi8('0' - 1);
  const __m128i aboveNine = _mm_set1_epi8('9' + 1);
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compares: bytes from 0x80 up are negative and so fall below '0'.
    __m128i digits =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, belowZero), _mm_cmplt_epi8(bytes, aboveNine));
    unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(digits)) & 0xFFFFu;
    if (others != 0) return p + __builtin_ctz(others);
    p += 16;
  }
#endif
  while (p != end && isDigit(*p)) ++p;
  return p;
}

// Skips string characters that need no further look: printable ASCII other than the quote and
// the backslash.
const unsigned char* skipPlain(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Below 0x20 in a signed compare: control characters and every byte from 0x80 up.
    __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmplt_epi8(bytes, space));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p != end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
  return p;
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

JsonStreamCheck::JsonStreamCheck(MemberSeen memberSeen, std::size_t captureLimit)
    : memberSeen_(std::move(memberSeen)), captureLimit_(captureLimit) {}

void JsonStreamCheck::valueEnded() { mode_ = stack_.empty() ? Mode::end : Mode::after; }

void JsonStreamCheck::capture(const unsigned char* from, const unsigned char* to) {
  if (captureInto_ == nullptr || from == to) return;
  std::size_t room = captureLimit_ - captureInto_->size();
  auto count = static_cast<std::size_t>(to - from);
  if (count > room) {
    count = room;
    captureCut_ = true;
  }
  captureInto_->append(reinterpret_cast<const char*>(from), count);
}

void JsonStreamCheck::captureCodePoint(std::uint32_t code) {
  if (captureInto_ == nullptr) return;
  unsigned char bytes[4];
  int length = 0;
  if (code < 0x80) {
    bytes[length++] = static_cast<unsigned char>(code);
  } else if (code < 0x800) {
    bytes[length++] = static_cast<unsigned char>(0xC0 | code >> 6);
    bytes[length++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    bytes[length++] = static_cast<unsigned char>(0xE0 | code >> 12);
    bytes[length++] = static_cast<unsigned char>(0x80 | (code >> 6 & 0x3F));
    bytes[length++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  } else {
    bytes[length++] = static_cast<unsigned char>(0xF0 | code >> 18);
    bytes[length++] = static_cast<unsigned char>(0x80 | (code >> 12 & 0x3F));
    bytes[length++] = static_cast<unsigned char>(0x80 | (code >> 6 & 0x3F));
    bytes[length++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  }
  capture(bytes, bytes + length);
}

void JsonStreamCheck::stringEnded() {
  bool captured = captureInto_ != nullptr;
  captureInto_ = nullptr;
  if (inName_) {
    nameCut_ = captureCut_;
    mode_ = Mode::colon;
    return;
  }
  if (captured) memberSeen_(Member{name_, Kind::string, text_, nameCut_ || captureCut_});
  valueEnded();
}

const unsigned char* JsonStreamCheck::startValue(const unsigned char* p) {
  unsigned char c = *p;
  bool member = memberSeen_ && atTopLevelOfObject();
  auto report = [&](Kind kind) {
    if (member) memberSeen_(Member{name_, kind, {}, nameCut_});
  };
  switch (c) {
    case '{':
      report(Kind::object);
      if (stack_.empty()) topLevelIsObject_ = true;
      stack_.push(Bracket::object);
      mode_ = Mode::nameOrClose;
      return p + 1;
    case '[':
      report(Kind::other);
      stack_.push(Bracket::array);
      mode_ = Mode::valueOrClose;
      return p + 1;
    case '"':
      inName_ = false;
      mode_ = Mode::string;
      if (member) {
        text_.clear();
        captureInto_ = &text_;
        captureCut_ = false;
      }
      return p + 1;
    case 't':
      literal_ = "true";
      break;
    case 'f':
      literal_ = "false";
      break;
    case 'n':
      literal_ = "null";
      break;
    case '-':
      report(Kind::other);
      mode_ = Mode::minus;
      return p + 1;
    default:
      if (!isDigit(c)) {
        mode_ = Mode::failed;
        return p;
      }
      report(Kind::other);
      mode_ = c == '0' ? Mode::zero : Mode::integer;
      return p + 1;
  }
  report(Kind::other);
  literalAt_ = 1;
  mode_ = Mode::literal;
  return p + 1;
}

const unsigned char* JsonStreamCheck::inString(const unsigned char* p, const unsigned char* end) {
  for (;;) {
    switch (mode_) {
      case Mode::string: {
        const unsigned char* run = p;
        p = skipPlain(p, end);
        capture(run, p);
        if (p == end) return p;
        unsigned char c = *p;
        if (c == '"') {
          stringEnded();
          return p + 1;
        }
        if (c == '\\') {
          mode_ = Mode::escape;
          ++p;
          break;
        }
        if (c < 0x20) {
          mode_ = Mode::failed;
          return p;
        }
        // The lead byte of a multi-byte sequence decides how many continuation bytes follow
        // and what range the first of them may take (RFC 3629 §4): no overlong forms, no
        // surrogates, nothing above U+10FFFF.
        utf8Low_ = 0x80;
        utf8High_ = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
          utf8Left_ = 1;
        } else if (c == 0xE0) {
          utf8Left_ = 2;
          utf8Low_ = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
          utf8Left_ = 2;
        } else if (c == 0xED) {
          utf8Left_ = 2;
          utf8High_ = 0x9F;
        } else if (c == 0xF0) {
          utf8Left_ = 3;
          utf8Low_ = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
          utf8Left_ = 3;
        } else if (c == 0xF4) {
          utf8Left_ = 3;
          utf8High_ = 0x8F;
        } else {
          mode_ = Mode::failed;
          return p;
        }
        capture(p, p + 1);
        ++p;
        mode_ = Mode::utf8;
        break;
      }
      case Mode::utf8: {
        if (p == end) return p;
        if (*p < utf8Low_ || *p > utf8High_) {
          mode_ = Mode::failed;
          return p;
        }
        capture(p, p + 1);
        ++p;
        utf8Low_ = 0x80;
        utf8High_ = 0xBF;
        if (--utf8Left_ == 0) mode_ = Mode::string;
        break;
      }
      case Mode::escape: {
        if (p == end) return p;
        unsigned char c = *p++;
        std::uint32_t simple = 0;
        switch (c) {
          case '"':
          case '\\':
          case '/':
            simple = c;
            break;
          case 'b':
            simple = '\b';
            break;
          case 'f':
            simple = '\f';
            break;
          case 'n':
            simple = '\n';
            break;
          case 'r':
            simple = '\r';
            break;
          case 't':
            simple = '\t';
            break;
          case 'u':
            mode_ = Mode::unicode;
            hexLeft_ = 4;
            escapeValue_ = 0;
            continue;
          default:
            mode_ = Mode::failed;
            return p;
        }
        captureCodePoint(simple);
        mode_ = Mode::string;
        break;
      }
      case Mode::unicode: {
        for (; hexLeft_ != 0 && p != end; ++p, --hexLeft_) {
          int digit = hexValue(*p);
          if (digit < 0) {
            mode_ = Mode::failed;
            return p;
          }
          escapeValue_ = escapeValue_ * 16 + static_cast<std::uint32_t>(digit);
        }
        if (hexLeft_ != 0) return p;
        std::uint32_t code = escapeValue_;
        bool low = code >= 0xDC00 && code <= 0xDFFF;
        if (highSurrogate_ != 0) {
          // A surrogate counts only as the first half of a pair written as two escapes.
          if (!low) {
            mode_ = Mode::failed;
            return p;
          }
          captureCodePoint(0x10000 + ((highSurrogate_ - 0xD800) << 10) + (code - 0xDC00));
          highSurrogate_ = 0;
          mode_ = Mode::string;
        } else if (low) {
          mode_ = Mode::failed;
          return p;
        } else if (code >= 0xD800 && code <= 0xDBFF) {
          highSurrogate_ = code;
          mode_ = Mode::lowBackslash;
        } else {
          captureCodePoint(code);
          mode_ = Mode::string;
        }
        break;
      }
      case Mode::lowBackslash:
      case Mode::lowU: {
        if (p == end) return p;
        unsigned char wanted = mode_ == Mode::lowBackslash ? '\\' : 'u';
        if (*p != wanted) {
          mode_ = Mode::failed;
          return p;
        }
        ++p;
        if (mode_ == Mode::lowBackslash) {
          mode_ = Mode::lowU;
        } else {
          mode_ = Mode::unicode;
          hexLeft_ = 4;
          escapeValue_ = 0;
        }
        break;
      }
      default:
        return p;
    }
  }
}

// The common run of a document: numbers, literals, plain strings, commas and brackets, taken
// token after token without going back through the state switch. Works only while at least
// `kLookahead` bytes are left, so a token's first and last bytes are read without checking the
// end; hands anything else (escapes, non-ASCII text, top-level members, the last bytes of a
// piece) back to the general machine at the start of the token, with the mode set for it.
// After a value in an array at or past `yieldAt` it returns, so the block check can be tried.
const unsigned char* JsonStreamCheck::fastTokens(const unsigned char* p, const unsigned char* end,
                                                 const unsigned char* yieldAt) {
  if (end - p <= static_cast<std::ptrdiff_t>(kLookahead)) return p;
  const unsigned char* limit = end - kLookahead;
  const bool watchMembers = memberSeen_ && topLevelIsObject_;
  const unsigned char* token = p;

  // Finds the end of a plain string whose opening quote is at `q`; null when it holds anything
  // but plain characters or runs into the lookahead.
  auto plainString = [&](const unsigned char* q) -> const unsigned char* {
    q = skipPlain(q + 1, end);
    if (q >= limit || *q != '"') return nullptr;
    return q + 1;
  };

  switch (mode_) {
    case Mode::valueOrClose:
    case Mode::nameOrClose:
      // The bracket opened in an earlier call and may still close at once: a closer, or blanks
      // up to the lookahead, go back to the general machine with the mode as it is.
      while (*p <= ' ' && p < limit && isBlank(*p)) ++p;
      if (p >= limit || *p == ']' || *p == '}') return p;
      if (mode_ == Mode::valueOrClose) goto value;
      goto name;
    case Mode::value:
      goto value;
    case Mode::name:
      goto name;
    case Mode::after:
      goto after;
    default:
      return p;
  }

value:
  while (*p <= ' ' && p < limit && isBlank(*p)) ++p;
  token = p;
  // The top-level value and the values of watched members go the general way, which reports them.
  if (p >= limit || stack_.empty() || (watchMembers && stack_.depth() == 1)) {
    mode_ = Mode::value;
    return token;
  }
  switch (*p) {
    case '[':
      stack_.push(Bracket::array);
      ++p;
      while (*p <= ' ' && p < limit && isBlank(*p)) ++p;
      if (p >= limit) {
        mode_ = Mode::valueOrClose;
        return p;
      }
      if (*p == ']') {
        stack_.pop();
        ++p;
        goto closed;
      }
      goto value;
    case '{':
      stack_.push(Bracket::object);
      ++p;
      while (*p <= ' ' && p < limit && isBlank(*p)) ++p;
      if (p >= limit) {
        mode_ = Mode::nameOrClose;
        return p;
      }
      if (*p == '}') {
        stack_.pop();
        ++p;
        goto closed;
      }
      goto name;
    case '"':
      p = plainString(p);
      if (p == nullptr) break;
      goto closed;
    case 't':
    case 'n':
      if (std::memcmp(p, *p == 't' ? "true" : "null", 4) != 0) break;
      p += 4;
      goto closed;
    case 'f':
      if (std::memcmp(p, "false", 5) != 0) break;
      p += 5;
      goto closed;
    default: {
      // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
      const unsigned char* q = p + (*p == '-' ? 1 : 0);
      if (*q == '0')
        ++q;
      else if (isDigit(*q))
        q = skipDigitsAhead(q, limit);
      else
        break;
      if (q >= limit) break;
      if (*q == '.') {
        if (!isDigit(*++q)) break;
        q = skipDigitsAhead(q, limit);
        if (q >= limit) break;
      }
      if (*q == 'e' || *q == 'E') {
        ++q;
        if (*q == '+' || *q == '-') ++q;
        if (!isDigit(*q)) break;
        q = skipDigitsAhead(q, limit);
        if (q >= limit) break;
      }
      p = q;
      goto closed;
    }
  }
  mode_ = Mode::value;
  return token;

name:
  while (*p <= ' ' && p < limit && isBlank(*p)) ++p;
  token = p;
  if (p >= limit || *p != '"' || (watchMembers && stack_.depth() == 1)) {
    mode_ = Mode::name;
    return token;
  }
  p = plainString(p);
  if (p == nullptr) {
    mode_ = Mode::name;
    return token;
  }
  while (*p <= ' ' && p < limit && isBlank(*p)) ++p;
  if (p >= limit || *p != ':') {
    mode_ = Mode::name;
    return token;
  }
  ++p;
  goto value;

closed:
  if (stack_.empty()) {
    mode_ = Mode::end;
    return p;
  }
after:
  if (p >= yieldAt && stack_.top() == Bracket::array) {
    mode_ = Mode::after;
    return p;
  }
  while (*p <= ' ' && p < limit && isBlank(*p)) ++p;
  if (p >= limit) {
    mode_ = Mode::after;
    return p;
  }
  if (*p == ',') {
    ++p;
    if (stack_.top() == Bracket::array) goto value;
    goto name;
  }
  if (*p == (stack_.top() == Bracket::array ? ']' : '}')) {
    stack_.pop();
    ++p;
    goto closed;
  }
  mode_ = Mode::after;
  return p;
}

const unsigned char* JsonStreamCheck::numberBlocks(const unsigned char* p, const unsigned char* end,
                                                   const unsigned char*& blocksFrom) {
  if (stack_.empty() || stack_.top() != Bracket::array) return p;
  // The modes of the block check's states, in the order of `NumberArrayState`.
  constexpr Mode kModes[] = {Mode::value,        Mode::valueOrClose,  Mode::after,
                             Mode::minus,        Mode::zero,          Mode::integer,
                             Mode::point,        Mode::fraction,      Mode::exponent,
                             Mode::exponentSign, Mode::exponentDigits};
  static_assert(std::size(kModes) ==
                static_cast<std::size_t>(NumberArrayState::exponentDigits) + 1);
  const Mode* known = std::find(std::begin(kModes), std::end(kModes), mode_);
  if (known == std::end(kModes)) return p;
  const auto state = static_cast<NumberArrayState>(known - std::begin(kModes));
  // The blocks may close arrays while an array stays open around them: all but the outermost of
  // the innermost run of arrays, counted only up to a bound so a deep nesting costs no walk.
  constexpr std::size_t kClosableBound = 64;
  const std::size_t closable = stack_.innermost(Bracket::array, kClosableBound + 1) - 1;
  const NumberBlocksRun run = checkNumberBlocks(p, end, state, closable);
  // The block at the run's stop is one the block check does not take (unless the piece ended).
  auto ahead = [end](const unsigned char* from, std::size_t count) {
    return from + std::min(count, static_cast<std::size_t>(end - from));
  };
  blocksFrom = ahead(run.stop, kNumberBlockSize);
  if (run.stop == p) {
    blockMisses_ = static_cast<std::uint8_t>(std::min(blockMisses_ + 1, 6));
    blocksFrom = ahead(p, kNumberBlockSize << blockMisses_);
    return p;
  }
  blockMisses_ = 0;
  if (run.nestingChange < 0) stack_.pop(static_cast<std::size_t>(-run.nestingChange));
  for (std::ptrdiff_t open = 0; open < run.nestingChange; ++open) stack_.push(Bracket::array);
  mode_ = kModes[static_cast<std::size_t>(run.state)];
  return run.stop;
}

bool JsonStreamCheck::feed(std::string_view piece) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const auto* end = p + piece.size();
  const bool blocks = numberBlocksAvailable();
  // Where the block check may next be tried; the token path stops there for it.
  const unsigned char* blocksFrom = blocks ? p : end;
  while (p != end) {
    if (p >= blocksFrom && end - p >= static_cast<std::ptrdiff_t>(kNumberBlockSize)) {
      if (const auto* past = numberBlocks(p, end, blocksFrom); past != p) {
        p = past;
        continue;
      }
    }
    if (const auto* past = fastTokens(p, end, blocksFrom); past != p) {
      p = past;
      continue;
    }
    switch (mode_) {
      case Mode::failed:
        return false;
      case Mode::value:
      case Mode::valueOrClose:
        p = skipBlanks(p, end);
        if (p == end) return true;
        if (*p == ']' && mode_ == Mode::valueOrClose) {
          ++p;
          stack_.pop();
          valueEnded();
        } else {
          p = startValue(p);
        }
        break;
      case Mode::nameOrClose:
      case Mode::name:
        p = skipBlanks(p, end);
        if (p == end) return true;
        if (*p == '}' && mode_ == Mode::nameOrClose) {
          ++p;
          stack_.pop();
          valueEnded();
        } else if (*p == '"') {
          ++p;
          inName_ = true;
          mode_ = Mode::string;
          if (memberSeen_ && atTopLevelOfObject()) {
            name_.clear();
            captureInto_ = &name_;
            captureCut_ = false;
          }
        } else {
          mode_ = Mode::failed;
        }
        break;
      case Mode::colon:
        p = skipBlanks(p, end);
        if (p == end) return true;
        if (*p != ':') {
          mode_ = Mode::failed;
        } else {
          ++p;
          mode_ = Mode::value;
        }
        break;
      case Mode::after: {
        p = skipBlanks(p, end);
        if (p == end) return true;
        bool inObject = stack_.top() == Bracket::object;
        if (*p == ',') {
          ++p;
          mode_ = inObject ? Mode::name : Mode::value;
        } else if (*p == (inObject ? '}' : ']')) {
          ++p;
          stack_.pop();
          valueEnded();
        } else {
          mode_ = Mode::failed;
        }
        break;
      }
      case Mode::end:
        p = skipBlanks(p, end);
        if (p != end) mode_ = Mode::failed;
        break;
      case Mode::string:
      case Mode::escape:
      case Mode::unicode:
      case Mode::lowBackslash:
      case Mode::lowU:
      case Mode::utf8:
        p = inString(p, end);
        break;
      case Mode::minus:
        if (!isDigit(*p)) {
          mode_ = Mode::failed;
        } else {
          mode_ = *p == '0' ? Mode::zero : Mode::integer;
          ++p;
        }
        break;
      case Mode::integer:
        p = skipDigits(p, end);
        if (p == end) return true;
        [[fallthrough]];
      case Mode::zero:
        if (*p == '.') {
          ++p;
          mode_ = Mode::point;
        } else if (*p == 'e' || *p == 'E') {
          ++p;
          mode_ = Mode::exponent;
        } else {
          valueEnded();
        }
        break;
      case Mode::point:
        if (!isDigit(*p)) {
          mode_ = Mode::failed;
        } else {
          ++p;
          mode_ = Mode::fraction;
        }
        break;
      case Mode::fraction:
        p = skipDigits(p, end);
        if (p == end) return true;
        if (*p == 'e' || *p == 'E') {
          ++p;
          mode_ = Mode::exponent;
        } else {
          valueEnded();
        }
        break;
      case Mode::exponent:
        if (*p == '+' || *p == '-') {
          ++p;
          mode_ = Mode::exponentSign;
          break;
        }
        [[fallthrough]];
      case Mode::exponentSign:
        if (!isDigit(*p)) {
          mode_ = Mode::failed;
        } else {
          ++p;
          mode_ = Mode::exponentDigits;
        }
        break;
      case Mode::exponentDigits:
        p = skipDigits(p, end);
        if (p == end) return true;
        valueEnded();
        break;
      case Mode::literal:
        for (; p != end && literalAt_ < literal_.size(); ++p, ++literalAt_) {
          if (*p != static_cast<unsigned char>(literal_[literalAt_])) {
            mode_ = Mode::failed;
            return false;
          }
        }
        if (literalAt_ == literal_.size()) valueEnded();
        break;
    }
  }
  return mode_ != Mode::failed;
}

bool JsonStreamCheck::finish() {
  // A number at the top level ends with the text; everything else must have closed itself.
  bool numberEnds = stack_.empty() && (mode_ == Mode::zero || mode_ == Mode::integer ||
                                       mode_ == Mode::fraction || mode_ == Mode::exponentDigits);
  if (numberEnds) mode_ = Mode::end;
  return mode_ == Mode::end;
}

}  // namespace vesmiro::json_check

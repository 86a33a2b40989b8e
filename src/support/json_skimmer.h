#pragma once

#include "support/text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::support {

// A single pass over JSON text (RFC 8259) that checks the grammar of everything, decodes only
// the strings it is asked for and builds nothing. A general parser spends most of a large
// backup converting numbers that the store never reads.
class JsonSkimmer {
 public:
  explicit JsonSkimmer(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  enum class Kind { string, object, other };

  // The top level must be an object; `member` sees each of its members' names and value kinds
  // and may ask for a string value to be decoded.
  template <typename Member>
  bool object(Member&& member) {
    skipBlanks();
    if (!take('{')) return false;
    skipBlanks();
    if (!take('}')) {
      do {
        skipBlanks();
        std::string name;
        if (!take('"') || !string(&name)) return false;
        skipBlanks();
        if (!take(':')) return false;
        skipBlanks();
        if (p_ == end_) return false;
        if (*p_ == '"') {
          ++p_;
          std::string value;
          if (!string(&value)) return false;
          member(name, Kind::string, std::move(value));
        } else {
          Kind kind = *p_ == '{' ? Kind::object : Kind::other;
          if (!value()) return false;
          member(name, kind, std::string());
        }
        skipBlanks();
      } while (take(','));
      if (!take('}')) return false;
    }
    skipBlanks();
    return p_ == end_;
  }

  // Any JSON text: one value of any kind and nothing after it.
  bool document() {
    if (!value()) return false;
    skipBlanks();
    return p_ == end_;
  }

 private:
  bool take(char c) {
    if (p_ == end_ || *p_ != static_cast<unsigned char>(c)) return false;
    ++p_;
    return true;
  }

  void skipBlanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // Any value, nested as deep as it goes: an explicit stack of the closing brackets instead of
  // recursion, so no input can exhaust the thread's stack.
  bool value() {
    std::vector<unsigned char> closers;
    for (;;) {
      skipBlanks();
      if (p_ == end_) return false;
      bool closed = true;
      switch (*p_) {
        case '{':
          ++p_;
          skipBlanks();
          if (!take('}')) {
            closers.push_back('}');
            if (!memberName()) return false;
            closed = false;
          }
          break;
        case '[':
          ++p_;
          skipBlanks();
          if (!take(']')) {
            closers.push_back(']');
            closed = false;
          }
          break;
        case '"':
          ++p_;
          if (!string(nullptr)) return false;
          break;
        case 't':
          if (!literal("true")) return false;
          break;
        case 'f':
          if (!literal("false")) return false;
          break;
        case 'n':
          if (!literal("null")) return false;
          break;
        default:
          if (!number()) return false;
      }
      if (!closed) continue;
      // After a complete value: close what ends here, or go on with the next element.
      for (;;) {
        if (closers.empty()) return true;
        skipBlanks();
        if (take(',')) {
          if (closers.back() == '}' && !memberName()) return false;
          break;
        }
        if (!take(static_cast<char>(closers.back()))) return false;
        closers.pop_back();
      }
    }
  }

  bool memberName() {
    skipBlanks();
    if (!take('"') || !string(nullptr)) return false;
    skipBlanks();
    return take(':');
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
    for (char c : word)
      if (*p_++ != static_cast<unsigned char>(c)) return false;
    return true;
  }

  static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

  bool digits() {
    if (p_ == end_ || !isDigit(*p_)) return false;
    while (p_ != end_ && isDigit(*p_)) ++p_;
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    take('-');
    if (p_ == end_ || !isDigit(*p_)) return false;
    if (*p_ == '0')
      ++p_;
    else
      digits();
    if (take('.') && !digits()) return false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  int hexDigit() {
    if (p_ == end_) return -1;
    unsigned char c = *p_++;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  int unicodeEscape() {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hexDigit();
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  static void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | code >> 6));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | code >> 12));
      out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | code >> 18));
      out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // The rest of a string after its opening quote; decoded into `out` when it is given.
  bool string(std::string* out) {
    for (;;) {
      // A run of plain characters. No byte of a multi-byte UTF-8 sequence is a quote, a backslash
      // or a control character, so a sequence never spans two runs, and checking each run that
      // holds one is checking the whole string.
      const unsigned char* run = p_;
      unsigned char high = 0;
      while (p_ != end_ && *p_ >= 0x20 && *p_ != '"' && *p_ != '\\') high |= *p_++;
      std::string_view plain(reinterpret_cast<const char*>(run), p_ - run);
      if ((high & 0x80) != 0 && !support::isValidUtf8(plain)) return false;
      if (out != nullptr) out->append(plain);
      if (p_ == end_ || *p_ < 0x20) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      ++p_;  // the backslash
      if (p_ == end_) return false;
      unsigned char escaped = *p_++;
      char simple = 0;
      switch (escaped) {
        case '"':
          simple = '"';
          break;
        case '\\':
          simple = '\\';
          break;
        case '/':
          simple = '/';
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
        case 'u': {
          int code = unicodeEscape();
          if (code < 0) return false;
          std::uint32_t scalar = static_cast<std::uint32_t>(code);
          // A surrogate counts only as the first half of a pair written as two escapes.
          if (code >= 0xDC00 && code <= 0xDFFF) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (!take('\\') || !take('u')) return false;
            int low = unicodeEscape();
            if (low < 0xDC00 || low > 0xDFFF) return false;
            scalar = 0x10000 + ((static_cast<std::uint32_t>(code) - 0xD800) << 10) +
                     (static_cast<std::uint32_t>(low) - 0xDC00);
          }
          if (out != nullptr) appendUtf8(*out, scalar);
          continue;
        }
        default:
          return false;
      }
      if (out != nullptr) out->push_back(simple);
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace vesmiro::support

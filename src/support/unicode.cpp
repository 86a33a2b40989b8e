/*
 * Converts text between UTF-8, UTF-16 and scalars, and composes, classifies and orders it through
 * ICU. The conversions and the composition go through an icu::UnicodeString, which holds UTF-16
 * units. Where ICU reports a failure, composition returns the repaired but uncomposed text and
 * comparison falls back to byte order. The only state kept between calls is one collator per
 * thread.
 */
#include "support/unicode.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace vesmiro::support {

namespace {

std::string toUtf8(const icu::UnicodeString& text) {
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

// Collators are not safe to share between threads, and making one costs far more than a
// comparison, so each thread keeps its own.
icu::Collator* fileBrowserCollator() {
  // Initialized on a thread's first call only. A null result is kept too, so that thread then
  // compares bytes for the rest of its life.
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale("de"), status));
    if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
    // Secondary strength tells "a" from "ä" but not "a" from "A".
    made->setStrength(icu::Collator::SECONDARY);
    made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return made;
  }();
  return collator.get();
}

}  // namespace

std::string composeCanonically(std::string_view utf8) {
  // fromUTF8 turns invalid sequences into U+FFFD.
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return toUtf8(text);
  auto composed = nfc->normalize(text, status);
  return toUtf8(U_FAILURE(status) ? text : composed);
}

bool isAlphabetic(char32_t scalar) {
  return u_hasBinaryProperty(UChar32(scalar), UCHAR_ALPHABETIC);
}

std::u32string scalarsOf(std::string_view utf8) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  std::u32string scalars;
  // Counts UTF-16 units, which is never less than the number of scalars.
  scalars.reserve(size_t(text.length()));
  // moveIndex32 steps over both units of a surrogate pair: U+1F600 at index 0 moves the index to
  // 2.
  for (int32_t index = 0; index < text.length(); index = text.moveIndex32(index, 1)) {
    UChar32 scalar = text.char32At(index);
    // A lone surrogate is no scalar.
    scalars.push_back(U_IS_SURROGATE(scalar) ? U'\uFFFD' : char32_t(scalar));
  }
  return scalars;
}

std::string utf8Of(std::u32string_view scalars) {
  icu::UnicodeString text;
  // Surrogates and values above 0x10FFFF have no UTF-8 form, so each becomes one U+FFFD.
  for (char32_t scalar : scalars)
    text.append(U_IS_SURROGATE(scalar) || scalar > 0x10FFFF ? UChar32(0xFFFD) : UChar32(scalar));
  return toUtf8(text);
}

std::u16string utf16Of(std::string_view utf8) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  // The length is passed because getBuffer does not promise a terminating zero.
  return std::u16string(text.getBuffer(), size_t(text.length()));
}

std::string utf8OfUtf16(std::u16string_view units) {
  // toUTF8String writes U+FFFD for unpaired surrogates.
  return toUtf8(icu::UnicodeString(units.data(), int32_t(units.size())));
}

int localizedStandardCompare(std::string_view left, std::string_view right) {
  icu::Collator* collator = fileBrowserCollator();
  if (!collator) return left.compare(right);
  UErrorCode status = U_ZERO_ERROR;
  auto order = collator->compareUTF8(icu::StringPiece(left.data(), left.size()),
                                     icu::StringPiece(right.data(), right.size()), status);
  if (U_FAILURE(status)) return left.compare(right);
  // Zero does not mean equal bytes: at secondary strength "Raum" and "raum" compare as 0.
  return int(order);
}

}  // namespace vesmiro::support

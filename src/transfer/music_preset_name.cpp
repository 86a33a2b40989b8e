#include "transfer/music_preset_name.h"

#include "support/unicode.h"

namespace vesmiro::transfer {

namespace {

bool isKept(char32_t scalar) {
  switch (scalar) {
    case U' ':
    case U'-':
    case U'.':
    case U'\u00B7':
    case U'(':
    case U'_':
    case U')':
      return true;
    default:
      break;
  }
  if (scalar <= 0x7F)
    return (scalar >= U'a' && scalar <= U'z') || (scalar >= U'A' && scalar <= U'Z') ||
           (scalar >= U'0' && scalar <= U'9');
  if (scalar >= 0xC0 && scalar <= 0x24F)
    return scalar != 0xD7 && scalar != 0xF7 && support::isAlphabetic(scalar);
  // Kana, CJK ideographs and Hangul syllables; the player shows them, and they hold no quotes.
  return (scalar >= 0x3040 && scalar <= 0x30FF) || (scalar >= 0x4E00 && scalar <= 0x9FFF) ||
         (scalar >= 0xAC00 && scalar <= 0xD7AF);
}

}  // namespace

std::string safePresetName(std::string_view name) {
  std::u32string kept;
  for (char32_t scalar : support::scalarsOf(support::composeCanonically(name)))
    if (isKept(scalar)) kept.push_back(scalar);
  auto first = kept.find_first_not_of(U" \t");
  if (first == std::u32string::npos) return std::string(kDefaultPresetName);
  auto last = kept.find_last_not_of(U" \t");
  std::u32string trimmed = kept.substr(first, last - first + 1);
  if (trimmed.size() > kSafePresetNameLength) trimmed.resize(kSafePresetNameLength);
  // The kept scalars hold neither, but the script's quoting must not rest on that list alone.
  if (trimmed.find_first_of(U"\"\\") != std::u32string::npos)
    return std::string(kDefaultPresetName);
  return support::utf8Of(trimmed);
}

}  // namespace vesmiro::transfer

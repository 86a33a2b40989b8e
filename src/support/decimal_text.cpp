#include "support/decimal_text.h"

#include <locale.h>
#include <clocale>
#include <cstdlib>
#include <string>

namespace vesmiro::support {

namespace {

locale_t cLocale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

bool startsLikeANumber(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }

}  // namespace

std::optional<double> parseCDecimal(std::string_view text) {
  if (text.empty() || !startsLikeANumber(text.front())) return std::nullopt;
  // strtod would also read hexadecimal forms, which the C locale never writes for a decimal.
  if (text.find_first_of("xXpP") != std::string_view::npos) return std::nullopt;
  std::string terminated(text);
  char* end = nullptr;
  double value = ::strtod_l(terminated.c_str(), &end, cLocale());
  if (end != terminated.c_str() + terminated.size()) return std::nullopt;
  return value;
}

}  // namespace vesmiro::support

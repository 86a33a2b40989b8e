#include "support/decimal_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string_view>

namespace vesmiro::support {
namespace {

TEST(ParseCDecimal, ReadsOnlyTheWholeCLocaleForm) {
  struct Case {
    std::string_view text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"1.5", 1.5},          {"-0.25", -0.25},      {"12", 12.0},           {"2e3", 2000.0},
      {".5", 0.5},           {"", std::nullopt},    {" 1", std::nullopt},   {"1 ", std::nullopt},
      {"+1", std::nullopt},  {"1,5", std::nullopt}, {"0x10", std::nullopt}, {"1.5x", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt},
  };
  // A German process locale writes and reads a decimal comma; the reader must not follow it.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  for (const auto& c : cases) EXPECT_EQ(parseCDecimal(c.text), c.value) << c.text;
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
}  // namespace vesmiro::support

#pragma once

#include <optional>
#include <string_view>

namespace vesmiro::support {

// Reads the whole text as a decimal number in the C locale's form ("-1.5", "2e3"): no blanks, no
// leading "+", no hexadecimal, independent of the process locale. None when anything else is in
// the text. `std::from_chars` would do this, but not every standard library we build with has it
// for floating point.
[[nodiscard]] std::optional<double> parseCDecimal(std::string_view text);

}  // namespace vesmiro::support

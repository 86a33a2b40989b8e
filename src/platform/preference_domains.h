#pragma once

#include "support/failure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesmiro::platform {

// A value of another application's preferences. `OtherPreference` stands for a value of a kind
// this program never reads (an array, a dictionary, a date); it is kept as stored.
struct OtherPreference {
  bool operator==(const OtherPreference&) const = default;
};
using PreferenceData = std::vector<std::uint8_t>;
using PreferenceValue =
    std::variant<OtherPreference, bool, std::int64_t, double, std::string, PreferenceData>;

// Other applications' preference domains of the current user ("com.apple.Music"), each a
// property list of keys and values. Values set are kept in memory until the domain is
// synchronised; keys this program never sets are written back unchanged. Safe to use from any
// thread.
class PreferenceDomains {
 public:
  virtual ~PreferenceDomains() = default;

  // The value under `key` as set since the last synchronisation, else as stored now; none when
  // there is none.
  [[nodiscard]] virtual std::optional<PreferenceValue> value(std::string_view domain,
                                                             std::string_view key) = 0;
  virtual void setValue(std::string_view domain, std::string_view key, PreferenceValue value) = 0;
  // Writes the values set since the last synchronisation beside the domain's other values,
  // atomically so that the application never reads half a file. A failure carries a
  // description for the log; the values set stay in memory.
  [[nodiscard]] virtual support::Expected<void> synchronize(std::string_view domain) = 0;
};

}  // namespace vesmiro::platform

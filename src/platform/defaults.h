#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::platform {

// The program's user defaults: a small persistent map from keys ("ServerPort", "WebStamp",
// "rooms-summary-v1") to JSON values. Safe to use from any thread.
class Defaults {
 public:
  virtual ~Defaults() = default;

  [[nodiscard]] virtual std::optional<nlohmann::json> value(std::string_view key) const = 0;
  virtual void setValue(std::string_view key, nlohmann::json value) = 0;
  virtual void removeValue(std::string_view key) = 0;

  // An integer stored under `key`; none when missing or not an integer.
  [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key) const {
    auto stored = value(key);
    if (!stored || !stored->is_number_integer()) return std::nullopt;
    return stored->get<std::int64_t>();
  }
  // A text stored under `key`; none when missing or not a text.
  [[nodiscard]] std::optional<std::string> string(std::string_view key) const {
    auto stored = value(key);
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
  }
};

}  // namespace vesmiro::platform

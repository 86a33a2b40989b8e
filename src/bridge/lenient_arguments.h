#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Script-message arguments are read leniently: a missing key or a value of another type gives
// the default, and no action is ever refused for a bad argument.
namespace vesmiro::bridge {

[[nodiscard]] std::string stringArgument(const nlohmann::json& body, std::string_view key,
                                         std::string_view fallback = "");
[[nodiscard]] bool booleanArgument(const nlohmann::json& body, std::string_view key,
                                   bool fallback = false);
// Any JSON number.
[[nodiscard]] double numberArgument(const nlohmann::json& body, std::string_view key,
                                    double fallback);
// A whole number; a fraction or a number outside 64 bits gives the default.
[[nodiscard]] std::int64_t integerArgument(const nlohmann::json& body, std::string_view key,
                                           std::int64_t fallback);
// An array whose elements are all strings; anything else gives an empty list.
[[nodiscard]] std::vector<std::string> stringListArgument(const nlohmann::json& body,
                                                          std::string_view key);
// An object; anything else gives an empty object.
[[nodiscard]] nlohmann::json objectArgument(const nlohmann::json& body, std::string_view key);
// The numbers of an array; elements of other types are skipped, so that the receiver sees how
// many usable values came. Anything but an array gives an empty list.
[[nodiscard]] std::vector<double> numberListArgument(const nlohmann::json& body,
                                                     std::string_view key);
// Any JSON number; none when absent or of another type.
[[nodiscard]] std::optional<double> optionalNumberArgument(const nlohmann::json& body,
                                                           std::string_view key);
// A text; none when absent or of another type.
[[nodiscard]] std::optional<std::string> optionalStringArgument(const nlohmann::json& body,
                                                                std::string_view key);
// An array whose elements are all objects; anything else gives an empty list.
[[nodiscard]] std::vector<nlohmann::json> objectListArgument(const nlohmann::json& body,
                                                             std::string_view key);

}  // namespace vesmiro::bridge

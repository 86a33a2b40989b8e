#include "bridge/lenient_arguments.h"

#include <algorithm>
#include <cmath>

namespace vesmiro::bridge {

namespace {

const nlohmann::json* member(const nlohmann::json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto found = body.find(key);
  return found == body.end() ? nullptr : &*found;
}

}  // namespace

std::string stringArgument(const nlohmann::json& body, std::string_view key,
                           std::string_view fallback) {
  const auto* value = member(body, key);
  return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

bool booleanArgument(const nlohmann::json& body, std::string_view key, bool fallback) {
  const auto* value = member(body, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

double numberArgument(const nlohmann::json& body, std::string_view key, double fallback) {
  const auto* value = member(body, key);
  return value && value->is_number() ? value->get<double>() : fallback;
}

std::int64_t integerArgument(const nlohmann::json& body, std::string_view key,
                             std::int64_t fallback) {
  const auto* value = member(body, key);
  if (!value) return fallback;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return fallback;
    return value->get<std::int64_t>();
  }
  if (value->is_number_float()) {
    // The page's numbers are doubles; 1500 may arrive written as 1500.0.
    double number = value->get<double>();
    if (std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 9.2e18)
      return static_cast<std::int64_t>(number);
  }
  return fallback;
}

std::vector<std::string> stringListArgument(const nlohmann::json& body, std::string_view key) {
  const auto* value = member(body, key);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> list;
  for (const auto& element : *value) {
    if (!element.is_string()) return {};
    list.push_back(element.get<std::string>());
  }
  return list;
}

nlohmann::json objectArgument(const nlohmann::json& body, std::string_view key) {
  const auto* value = member(body, key);
  return value && value->is_object() ? *value : nlohmann::json::object();
}

std::vector<double> numberListArgument(const nlohmann::json& body, std::string_view key) {
  std::vector<double> numbers;
  const auto* value = member(body, key);
  if (!value || !value->is_array()) return numbers;
  for (const auto& element : *value)
    if (element.is_number()) numbers.push_back(element.get<double>());
  return numbers;
}

std::optional<double> optionalNumberArgument(const nlohmann::json& body, std::string_view key) {
  const auto* value = member(body, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::string> optionalStringArgument(const nlohmann::json& body,
                                                  std::string_view key) {
  const auto* value = member(body, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::vector<nlohmann::json> objectListArgument(const nlohmann::json& body, std::string_view key) {
  const auto* value = member(body, key);
  if (!value || !value->is_array() ||
      !std::all_of(value->begin(), value->end(), [](const auto& e) { return e.is_object(); }))
    return {};
  return std::vector<nlohmann::json>(value->begin(), value->end());
}

}  // namespace vesmiro::bridge

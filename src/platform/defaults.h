#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesmiro::platform {

// A structured value kept as its JSON text, such as the rooms summary the widgets read. The
// store keeps it as structure, not as a quoted string, so other readers of the stored file see
// the object itself.
struct DefaultsDocument {
  std::string json;
  bool operator==(const DefaultsDocument&) const = default;
};

// What a key holds: a whole number, a text, or a document.
using DefaultsValue = std::variant<std::int64_t, std::string, DefaultsDocument>;

// The program's user defaults: a small persistent map from keys ("ServerPort", "WebStamp",
// "rooms-summary-v1") to values. Safe to use from any thread.
class Defaults {
 public:
  virtual ~Defaults() = default;

  [[nodiscard]] virtual std::optional<DefaultsValue> value(std::string_view key) const = 0;
  virtual void setValue(std::string_view key, DefaultsValue value) = 0;
  virtual void removeValue(std::string_view key) = 0;

  // An integer stored under `key`; none when missing or not an integer.
  [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key) const {
    return held<std::int64_t>(key);
  }
  // A text stored under `key`; none when missing or not a text.
  [[nodiscard]] std::optional<std::string> string(std::string_view key) const {
    return held<std::string>(key);
  }
  // A document stored under `key`; none when missing or not a document.
  [[nodiscard]] std::optional<DefaultsDocument> document(std::string_view key) const {
    return held<DefaultsDocument>(key);
  }

 private:
  template <typename T>
  [[nodiscard]] std::optional<T> held(std::string_view key) const {
    auto stored = value(key);
    if (!stored || !std::holds_alternative<T>(*stored)) return std::nullopt;
    return std::get<T>(std::move(*stored));
  }
};

}  // namespace vesmiro::platform

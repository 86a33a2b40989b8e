/*
 * Keeps user defaults in a mutex-guarded map, so values last as long as the object and reads hand
 * out copies.
 */
#pragma once

#include "platform/defaults.h"

#include <map>
#include <mutex>
#include <string>

namespace vesmiro::platform::testing {

// User defaults that live in memory only.
class MemoryDefaults final : public Defaults {
 public:
  [[nodiscard]] std::optional<DefaultsValue> value(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  void setValue(std::string_view key, DefaultsValue value) override {
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
  }
  // Removing a key that is not there does nothing.
  void removeValue(std::string_view key) override {
    std::lock_guard lock(mutex_);
    values_.erase(std::string(key));
  }

 private:
  mutable std::mutex mutex_;
  // The transparent comparator lets value() search with a string_view without building a string.
  std::map<std::string, DefaultsValue, std::less<>> values_;
};

}  // namespace vesmiro::platform::testing

#pragma once

#include "platform/defaults.h"
#include "platform/system_log.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace vesmiro::platform::linux_backend {

// User defaults kept as one JSON object in a file (by default
// $XDG_CONFIG_HOME/vesmiro/defaults.json). The file is read once; every change rewrites it
// atomically, so a crash leaves the old or the new file, never a torn one.
class JsonFileDefaults final : public Defaults {
 public:
  JsonFileDefaults(std::filesystem::path file, SystemLog& log);

  [[nodiscard]] static std::filesystem::path defaultFile();

  [[nodiscard]] std::optional<DefaultsValue> value(std::string_view key) const override;
  void setValue(std::string_view key, DefaultsValue value) override;
  void removeValue(std::string_view key) override;

 private:
  void save();

  std::filesystem::path file_;
  SystemLog& log_;
  mutable std::mutex mutex_;
  // Every member of the file's object; a value of a kind this program does not store (a
  // boolean, a fraction) is kept as a document, so a rewrite gives it back unchanged.
  std::map<std::string, DefaultsValue, std::less<>> values_;
};

}  // namespace vesmiro::platform::linux_backend

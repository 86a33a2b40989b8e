#pragma once

#include "platform/defaults.h"
#include "platform/system_log.h"

#include <filesystem>
#include <mutex>

namespace vesmiro::platform::linux_backend {

// User defaults kept as one JSON object in a file (by default
// $XDG_CONFIG_HOME/vesmiro/defaults.json). The file is read once; every change rewrites it
// atomically, so a crash leaves the old or the new file, never a torn one.
class JsonFileDefaults final : public Defaults {
 public:
  JsonFileDefaults(std::filesystem::path file, SystemLog& log);

  [[nodiscard]] static std::filesystem::path defaultFile();

  [[nodiscard]] std::optional<nlohmann::json> value(std::string_view key) const override;
  void setValue(std::string_view key, nlohmann::json value) override;
  void removeValue(std::string_view key) override;

 private:
  void save();

  std::filesystem::path file_;
  SystemLog& log_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace vesmiro::platform::linux_backend

#pragma once

#include "support/external_hosts.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vesmiro::platform {

using ExternalHosts = support::ExternalHosts;

// What the program ships with: its resources, its version and its build settings.
class Bundle {
 public:
  virtual ~Bundle() = default;

  // The folder of the web application that the local server serves.
  [[nodiscard]] virtual std::filesystem::path webRoot() const = 0;
  // The short version ("0.1.0"); none when the build did not give one.
  [[nodiscard]] virtual std::optional<std::string> shortVersion() const = 0;
  [[nodiscard]] virtual const ExternalHosts& externalHosts() const = 0;
  // Where the running program lives (the bundle's path on other systems).
  [[nodiscard]] virtual std::filesystem::path programPath() const = 0;
  // Whether the volume holding the program is mounted read-only; none when unknown.
  [[nodiscard]] virtual std::optional<bool> programVolumeIsReadOnly() const = 0;
};

}  // namespace vesmiro::platform

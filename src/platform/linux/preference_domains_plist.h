#pragma once

#include "platform/preference_domains.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vesmiro::platform::linux_backend {

// Preference domains as binary property-list files, one per domain ("<domain>.plist") in one
// folder: the layout the applications whose preferences we write keep themselves.
class PlistPreferenceDomains final : public PreferenceDomains {
 public:
  // ~/Library/Preferences under the home folder.
  [[nodiscard]] static std::filesystem::path defaultFolder();

  explicit PlistPreferenceDomains(std::filesystem::path folder);
  ~PlistPreferenceDomains() override;

  [[nodiscard]] std::optional<PreferenceValue> value(std::string_view domain,
                                                     std::string_view key) override;
  void setValue(std::string_view domain, std::string_view key, PreferenceValue value) override;
  [[nodiscard]] support::Expected<void> synchronize(std::string_view domain) override;

  [[nodiscard]] std::filesystem::path fileOf(std::string_view domain) const;

 private:
  struct Domain;
  Domain& domainNamed(std::string_view name);

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Domain>, std::less<>> domains_;
};

}  // namespace vesmiro::platform::linux_backend

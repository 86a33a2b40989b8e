#include "platform/linux/preference_domains_plist.h"

#include "platform/linux/plist_dictionary.h"
#include "platform/linux/xdg_folders.h"
#include "support/atomic_file.h"

#include <system_error>

namespace vesmiro::platform::linux_backend {

namespace {

// The domain's file as a dictionary: an empty one when there is no file yet. A file that is not
// a property-list dictionary is a failure, so that writing never replaces what we cannot read.
support::Expected<PlistDictionary> readDomainFile(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error) && !error) return PlistDictionary::empty();
  auto bytes = support::readFile(file);
  if (!bytes) return std::unexpected(bytes.error());
  auto dictionary = PlistDictionary::parse(*bytes);
  if (!dictionary) return support::fail(file.string() + ": " + dictionary.error().text);
  return dictionary;
}

}  // namespace

struct PlistPreferenceDomains::Domain {
  std::map<std::string, PreferenceValue, std::less<>> pending;
};

std::filesystem::path PlistPreferenceDomains::defaultFolder() {
  return homeFolder() / "Library" / "Preferences";
}

PlistPreferenceDomains::PlistPreferenceDomains(std::filesystem::path folder)
    : folder_(std::move(folder)) {}

PlistPreferenceDomains::~PlistPreferenceDomains() = default;

std::filesystem::path PlistPreferenceDomains::fileOf(std::string_view domain) const {
  return folder_ / (std::string(domain) + ".plist");
}

PlistPreferenceDomains::Domain& PlistPreferenceDomains::domainNamed(std::string_view name) {
  auto found = domains_.find(name);
  if (found == domains_.end())
    found = domains_.emplace(std::string(name), std::make_unique<Domain>()).first;
  return *found->second;
}

std::optional<PreferenceValue> PlistPreferenceDomains::value(std::string_view domain,
                                                             std::string_view key) {
  std::lock_guard lock(mutex_);
  Domain& state = domainNamed(domain);
  if (auto set = state.pending.find(key); set != state.pending.end()) return set->second;
  // The files are small and the application may change them at any time, so every read looks
  // at the file itself. An unreadable file reads as an empty domain; only writing refuses it.
  auto read = readDomainFile(fileOf(domain));
  if (!read) return std::nullopt;
  return read->value(key);
}

void PlistPreferenceDomains::setValue(std::string_view domain, std::string_view key,
                                      PreferenceValue value) {
  std::lock_guard lock(mutex_);
  domainNamed(domain).pending.insert_or_assign(std::string(key), std::move(value));
}

support::Expected<void> PlistPreferenceDomains::synchronize(std::string_view domain) {
  std::lock_guard lock(mutex_);
  Domain& state = domainNamed(domain);
  auto file = fileOf(domain);
  if (state.pending.empty()) return {};
  // Read afresh, so changes the application made since are kept beside ours.
  auto read = readDomainFile(file);
  if (!read) return std::unexpected(read.error());
  for (const auto& [key, value] : state.pending) read->set(key, value);
  auto encoded = read->binary();
  if (!encoded) return support::fail(file.string() + ": " + encoded.error().text);
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return support::fail(folder_.string() + ": " + error.message());
  VESMIRO_TRY(support::writeFileAtomically(file, *encoded, 0600));
  state.pending.clear();
  return {};
}

}  // namespace vesmiro::platform::linux_backend

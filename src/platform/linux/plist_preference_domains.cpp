#include "platform/linux/plist_preference_domains.h"

#include "platform/linux/xdg_folders.h"
#include "support/atomic_file.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <system_error>

namespace vesmiro::platform::linux_backend {

namespace {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistDeleter>;

PreferenceValue valueOf(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return flag != 0;
    }
    case PLIST_UINT: {
      uint64_t number = 0;
      plist_get_uint_val(node, &number);
      // Larger numbers are read by nobody here; they are kept as stored.
      if (number > uint64_t(std::numeric_limits<std::int64_t>::max())) return OtherPreference{};
      return std::int64_t(number);
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return number;
    }
    case PLIST_STRING: {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      std::string result = text ? text : "";
      std::free(text);
      return result;
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      PreferenceData result(reinterpret_cast<std::uint8_t*>(bytes),
                            reinterpret_cast<std::uint8_t*>(bytes) + length);
      std::free(bytes);
      return result;
    }
    default:
      return OtherPreference{};
  }
}

// None for `OtherPreference`: such values are only ever kept, never set.
plist_t nodeOf(const PreferenceValue& value) {
  struct Maker {
    plist_t operator()(const OtherPreference&) const { return nullptr; }
    plist_t operator()(bool flag) const { return plist_new_bool(flag ? 1 : 0); }
    plist_t operator()(std::int64_t number) const { return plist_new_uint(uint64_t(number)); }
    plist_t operator()(double number) const { return plist_new_real(number); }
    plist_t operator()(const std::string& text) const { return plist_new_string(text.c_str()); }
    plist_t operator()(const PreferenceData& bytes) const {
      return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  };
  return std::visit(Maker{}, value);
}

// The domain's file as a dictionary: an empty one when there is no file yet. A file that is not
// a property-list dictionary is a failure, so that writing never replaces what we cannot read.
support::Expected<PlistNode> readDomainFile(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error) && !error) return PlistNode(plist_new_dict());
  auto bytes = support::readFile(file);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > std::numeric_limits<uint32_t>::max())
    return support::fail(file.string() + ": too large for a property list");
  plist_t root = nullptr;
  if (!bytes->empty()) plist_from_memory(bytes->data(), uint32_t(bytes->size()), &root);
  PlistNode owned(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT)
    return support::fail(file.string() + ": not a property-list dictionary");
  return owned;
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
  plist_t node = plist_dict_get_item(read->get(), std::string(key).c_str());
  if (!node) return std::nullopt;
  return valueOf(node);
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
  PlistNode dictionary = std::move(*read);
  for (const auto& [key, value] : state.pending)
    if (plist_t node = nodeOf(value)) plist_dict_set_item(dictionary.get(), key.c_str(), node);
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(dictionary.get(), &bytes, &length);
  if (!bytes) return support::fail(file.string() + ": property list could not be encoded");
  std::string encoded(bytes, length);
  plist_to_bin_free(bytes);
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return support::fail(folder_.string() + ": " + error.message());
  if (auto written = support::writeFileAtomically(file, encoded, 0600); !written)
    return std::unexpected(written.error());
  state.pending.clear();
  return {};
}

}  // namespace vesmiro::platform::linux_backend

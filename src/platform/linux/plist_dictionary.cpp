#include "platform/linux/plist_dictionary.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace vesmiro::platform::linux_backend {

namespace {

// What libplist hands over with malloc (keys, iterators) goes back with free.
struct Free {
  void operator()(void* memory) const { std::free(memory); }
};
template <typename T>
using Malloced = std::unique_ptr<T, Free>;

struct BinaryFree {
  void operator()(char* bytes) const { plist_to_bin_free(bytes); }
};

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

}  // namespace

void PlistDictionary::Deleter::operator()(void* node) const {
  plist_free(static_cast<plist_t>(node));
}

PlistDictionary::PlistDictionary(PlistDictionary&&) noexcept = default;
PlistDictionary& PlistDictionary::operator=(PlistDictionary&&) noexcept = default;
PlistDictionary::~PlistDictionary() = default;

PlistDictionary PlistDictionary::empty() { return PlistDictionary(plist_new_dict()); }

support::Expected<PlistDictionary> PlistDictionary::parse(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<uint32_t>::max())
    return support::fail("too large for a property list");
  plist_t root = nullptr;
  if (!bytes.empty()) plist_from_memory(bytes.data(), uint32_t(bytes.size()), &root);
  PlistDictionary owned(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT)
    return support::fail("not a property-list dictionary");
  return owned;
}

std::vector<std::string> PlistDictionary::keys() const {
  std::vector<std::string> keys;
  plist_dict_iter made = nullptr;
  plist_dict_new_iter(node_.get(), &made);
  Malloced<void> iterator(made);
  for (;;) {
    char* named = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node_.get(), iterator.get(), &named, &item);
    Malloced<char> key(named);
    if (!item) break;
    keys.emplace_back(key ? key.get() : "");
  }
  return keys;
}

std::optional<PreferenceValue> PlistDictionary::value(std::string_view key) const {
  plist_t node = plist_dict_get_item(node_.get(), std::string(key).c_str());
  if (!node) return std::nullopt;
  return valueOf(node);
}

void PlistDictionary::set(std::string_view key, const PreferenceValue& value) {
  if (plist_t node = nodeOf(value))
    plist_dict_set_item(node_.get(), std::string(key).c_str(), node);
}

support::Expected<std::string> PlistDictionary::binary() const {
  char* encoded = nullptr;
  uint32_t length = 0;
  plist_to_bin(node_.get(), &encoded, &length);
  std::unique_ptr<char, BinaryFree> bytes(encoded);
  if (!bytes) return support::fail("property list could not be encoded");
  return std::string(bytes.get(), length);
}

}  // namespace vesmiro::platform::linux_backend

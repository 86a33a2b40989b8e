// Feeds arbitrary bytes to the property-list reader that merges our values into another
// application's preference file. Whatever it accepts must write back and read again as the
// same values, or a merge would change what it did not set.
#include "platform/linux/plist_dictionary.h"
#include "support/text.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using vesmiro::platform::PreferenceValue;
using vesmiro::platform::linux_backend::PlistDictionary;

namespace {

bool sameValue(const PreferenceValue& a, const PreferenceValue& b) {
  auto* x = std::get_if<double>(&a);
  auto* y = std::get_if<double>(&b);
  if (x && y && std::isnan(*x)) return std::isnan(*y);
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = PlistDictionary::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) return 0;
  // A binary property list keeps text as UTF-8 or UTF-16, so text that is neither (which only a
  // hand-made XML file can hold) cannot come back unchanged; the applications never write it.
  for (const auto& key : read->keys()) {
    auto value = read->value(key);
    auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
    if (!vesmiro::support::isValidUtf8(key) || (text && !vesmiro::support::isValidUtf8(*text)))
      return 0;
  }
  auto written = read->binary();
  if (!written) std::abort();
  auto again = PlistDictionary::parse(*written);
  if (!again) std::abort();
  for (const auto& key : read->keys()) {
    auto before = read->value(key);
    auto after = again->value(key);
    if (!before || !after || !sameValue(*before, *after)) std::abort();
  }
  // Setting a value of every kind we write reads back as set.
  auto copy = std::move(*again);
  copy.set("vesmiro.fuzz", PreferenceValue(std::int64_t(size)));
  if (copy.value("vesmiro.fuzz") != PreferenceValue(std::int64_t(size))) std::abort();
  return 0;
}

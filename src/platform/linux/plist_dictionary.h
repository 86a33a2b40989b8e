#pragma once

#include "platform/preference_domains.h"
#include "support/failure.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::platform::linux_backend {

// One property-list dictionary, read from bytes (binary or XML, as libplist reads them) and
// written as a binary property list, so that values set here are merged into what another
// application keeps in the same file. Takes bytes, not files, so tests and fuzzers can feed it.
class PlistDictionary {
 public:
  [[nodiscard]] static PlistDictionary empty();
  // Fails for bytes that are not a property list whose top is a dictionary.
  [[nodiscard]] static support::Expected<PlistDictionary> parse(std::string_view bytes);

  PlistDictionary(PlistDictionary&&) noexcept;
  PlistDictionary& operator=(PlistDictionary&&) noexcept;
  ~PlistDictionary();

  [[nodiscard]] std::vector<std::string> keys() const;
  // Kinds that are never set here (dates, arrays, nested dictionaries, numbers beyond int64)
  // read as `OtherPreference` and stay as they are stored.
  [[nodiscard]] std::optional<PreferenceValue> value(std::string_view key) const;
  // An `OtherPreference` sets nothing.
  void set(std::string_view key, const PreferenceValue& value);
  [[nodiscard]] support::Expected<std::string> binary() const;

 private:
  struct Deleter {
    void operator()(void* node) const;
  };
  explicit PlistDictionary(void* node) : node_(node) {}
  std::unique_ptr<void, Deleter> node_;
};

}  // namespace vesmiro::platform::linux_backend

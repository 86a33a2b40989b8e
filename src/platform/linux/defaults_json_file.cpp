/*
 * Holds settings in a map, loaded from a JSON file by the constructor and written back as a whole
 * after a change. valueOf turns a JSON member into an integer, a string or a document, and jsonOf
 * reverses that on the way out. Reads and writes of single keys meet under mutex_, which save
 * expects its caller to hold.
 */
#include "platform/linux/defaults_json_file.h"

#include "platform/linux/xdg_folders.h"
#include "support/atomic_file.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace vesmiro::platform::linux_backend {

namespace {

using nlohmann::json;

DefaultsValue valueOf(const json& stored) {
  if (stored.is_number_integer()) return stored.get<std::int64_t>();
  if (stored.is_string()) return stored.get<std::string>();
  // Other kinds travel as JSON text: a stored true becomes the document "true", which jsonOf
  // parses back to a boolean.
  return DefaultsDocument{stored.dump(-1, ' ', false, json::error_handler_t::replace)};
}

json jsonOf(const DefaultsValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  // A document that does not parse is kept as its text rather than lost.
  const auto& document = std::get<DefaultsDocument>(value).json;
  json parsed = json::parse(document, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? json(document) : parsed;
}

}  // namespace

JsonFileDefaults::JsonFileDefaults(std::filesystem::path file, SystemLog& log)
    : file_(std::move(file)), log_(log) {
  auto bytes = support::readFile(file_);
  if (!bytes) return;  // a first launch has no file yet
  auto parsed = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  // Text that does not parse is no object either, so this one test covers both cases. The map
  // stays empty, and the next change replaces the file.
  if (!parsed.is_object()) {
    log_.write("Vesmiro Einstellungen: " + file_.string() +
               " is not a JSON object; starting empty");
    return;
  }
  for (const auto& [key, stored] : parsed.items()) values_.emplace(key, valueOf(stored));
}

std::filesystem::path JsonFileDefaults::defaultFile() {
  return configHome() / "vesmiro" / "defaults.json";
}

std::optional<DefaultsValue> JsonFileDefaults::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void JsonFileDefaults::setValue(std::string_view key, DefaultsValue value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
  save();
}

void JsonFileDefaults::removeValue(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  // An unknown key changes nothing, so the file is not rewritten.
  if (found == values_.end()) return;
  values_.erase(found);
  save();
}

// Runs with mutex_ held. A failed write is only logged: the map keeps the new value, and the next
// change writes the whole map again.
void JsonFileDefaults::save() {
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  json object = json::object();
  for (const auto& [key, value] : values_) object[key] = jsonOf(value);
  // Replace invalid UTF-8 rather than throwing: a stored value must never take the program down.
  std::string text = object.dump(2, ' ', false, json::error_handler_t::replace);
  text += '\n';
  if (auto written = support::writeFileAtomically(file_, text); !written)
    log_.write("Vesmiro Einstellungen: " + written.error().text);
}

}  // namespace vesmiro::platform::linux_backend

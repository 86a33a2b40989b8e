/*
 * Keeps settings as one JSON object in memory, read from a file at construction and written back
 * after a change. Values go in and out as JSON, with no conversion to other types. Lookups and
 * changes take mutex_, and both setValue and removeValue call save while they hold it.
 */
#include "platform/linux/json_file_defaults.h"

#include "platform/linux/xdg_folders.h"
#include "support/atomic_file.h"

#include <system_error>

namespace vesmiro::platform::linux_backend {

JsonFileDefaults::JsonFileDefaults(std::filesystem::path file, SystemLog& log)
    : file_(std::move(file)), log_(log) {
  auto bytes = support::readFile(file_);
  if (!bytes) return;  // a first launch has no file yet
  auto parsed = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  // A failed parse gives a discarded value, which is no object either, so broken text ends in the
  // log branch as well.
  if (parsed.is_object())
    values_ = std::move(parsed);
  else
    log_.write("Vesmiro Einstellungen: " + file_.string() +
               " is not a JSON object; starting empty");
}

std::filesystem::path JsonFileDefaults::defaultFile() {
  return configHome() / "vesmiro" / "defaults.json";
}

std::optional<nlohmann::json> JsonFileDefaults::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  // Copies the value while the lock is held, so later changes do not reach the caller's copy.
  return *found;
}

void JsonFileDefaults::setValue(std::string_view key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  values_[std::string(key)] = std::move(value);
  save();
}

void JsonFileDefaults::removeValue(std::string_view key) {
  std::lock_guard lock(mutex_);
  // erase returns how many members it removed; for an unknown key that is 0 and the file is left
  // alone.
  if (values_.erase(std::string(key)) > 0) save();
}

void JsonFileDefaults::save() {
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  // Replace invalid UTF-8 rather than throwing: a stored value must never take the program down.
  std::string text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  if (auto written = support::writeFileAtomically(file_, text); !written)
    log_.write("Vesmiro Einstellungen: " + written.error().text);
}

}  // namespace vesmiro::platform::linux_backend

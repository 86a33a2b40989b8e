#include "services/notification_schedule.h"

#include "support/atomic_file.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace vesmiro::services {

namespace {

using nlohmann::json;

constexpr std::string_view kLogPrefix = "Vesmiro Mitteilungen: ";

bool isString(const json& entry, const char* key) {
  auto found = entry.find(key);
  return found != entry.end() && found->is_string();
}

}  // namespace

std::string scheduleText(const std::vector<PendingNotification>& pending) {
  json entries = json::array();
  for (const auto& request : pending)
    entries.push_back({{"id", request.id},
                       {"at", std::chrono::duration_cast<std::chrono::milliseconds>(
                                  request.trigger.time_since_epoch())
                                  .count()},
                       {"title", request.title},
                       {"body", request.body},
                       {"link", request.link}});
  // Texts come from the page's JSON, so they are valid UTF-8 and dump cannot throw.
  return json{{"pending", entries}}.dump(2) + "\n";
}

support::Expected<std::vector<PendingNotification>> parseSchedule(std::string_view bytes) {
  json document = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object() || !document.contains("pending") || !document["pending"].is_array())
    return support::fail("the reminder file is not a list of reminders");
  std::vector<PendingNotification> pending;
  for (const auto& entry : document["pending"]) {
    if (!entry.is_object() || !isString(entry, "id") || !isString(entry, "title") ||
        !isString(entry, "body") || !isString(entry, "link") || !entry.contains("at") ||
        !entry["at"].is_number_integer())
      return support::fail("the reminder file holds an entry that is not a reminder");
    auto milliseconds = std::chrono::milliseconds(entry["at"].get<std::int64_t>());
    if (std::chrono::abs(milliseconds) > kFarthestReminder)
      return support::fail("the reminder file holds a time out of range");
    pending.push_back(
        PendingNotification{.id = entry["id"].get<std::string>(),
                            .trigger = std::chrono::floor<std::chrono::seconds>(
                                std::chrono::sys_time<std::chrono::milliseconds>(milliseconds)),
                            .title = entry["title"].get<std::string>(),
                            .body = entry["body"].get<std::string>(),
                            .link = entry["link"].get<std::string>()});
  }
  return pending;
}

NotificationSchedule::NotificationSchedule(std::filesystem::path file, platform::SystemLog& log)
    : file_(std::move(file)), log_(log) {}

std::vector<PendingNotification> NotificationSchedule::load() {
  std::error_code error;
  if (!std::filesystem::exists(file_, error)) return {};
  auto bytes = support::readFile(file_);
  if (!bytes) {
    log_.write(std::string(kLogPrefix) + bytes.error().text);
    return {};
  }
  auto pending = parseSchedule(*bytes);
  if (!pending) {
    log_.write(std::string(kLogPrefix) + pending.error().text + ": " + file_.string());
    return {};
  }
  return std::move(*pending);
}

void NotificationSchedule::save(const std::vector<PendingNotification>& pending) {
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  if (error) {
    log_.write(std::string(kLogPrefix) + "cannot create " + file_.parent_path().string() + ": " +
               error.message());
    return;
  }
  auto written = support::writeFileAtomically(file_, scheduleText(pending), 0600);
  if (!written) log_.write(std::string(kLogPrefix) + written.error().text);
}

}  // namespace vesmiro::services

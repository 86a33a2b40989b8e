#include "services/notifications.h"

#include "backup/local_time.h"
#include "services/room_steps.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace vesmiro::services {

namespace {

constexpr std::string_view kOpenAccountAction = "openAccount";

}  // namespace

std::optional<std::string_view> accountTabForLink(std::string_view link) {
  // A notification's link names the account page it opens.
  auto found = std::ranges::find(kAccountPages, link, &IntentChoice::raw);
  if (found == kAccountPages.end()) return std::nullopt;
  return found->raw;
}

std::chrono::sys_seconds reminderMinute(std::chrono::system_clock::time_point moment) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
  // The seconds within the local minute; they differ from the UTC ones in zones whose offset
  // is not a whole number of minutes.
  std::string time = backup::timeText(seconds);
  int localSeconds = (time[4] - '0') * 10 + (time[5] - '0');
  return seconds - std::chrono::seconds(localSeconds);
}

Notifications::Notifications(NotificationsDependencies dependencies)
    : dependencies_(std::move(dependencies)), alive_(std::make_shared<Notifications*>(this)) {
  // Clicks are taken from the start, before the page has sent anything.
  std::weak_ptr<Notifications*> alive = alive_;
  dependencies_.center.setClickObserver([alive](const std::string& link) {
    if (auto self = alive.lock()) (*self)->clicked(link);
  });
}

Notifications::~Notifications() { dependencies_.center.setClickObserver({}); }

void Notifications::start() {
  pending_ = dependencies_.schedule.load();
  showDue();
}

void Notifications::handle(const bridge::NotificationRequest& request,
                           bridge::WeakWebView webView) {
  if (!webView.expired()) webView_ = std::move(webView);
  using Kind = bridge::NotificationRequest::Kind;
  switch (request.kind) {
    case Kind::permission:
      return askPermission(request.id);
    case Kind::schedule:
      return schedule(request);
    case Kind::cancel:
      return cancel(request.id);
    case Kind::other:
      // "notifyRegister" has nothing to do beyond remembering the web view; others are unknown.
      return;
  }
}

void Notifications::askPermission(const std::string& id) {
  std::weak_ptr<Notifications*> alive = alive_;
  dependencies_.center.requestAuthorization([alive, id](bool granted) {
    if (auto self = alive.lock()) (*self)->reply(bridge::NotificationPermissionEvent{id, granted});
  });
}

void Notifications::reply(const bridge::PageEvent& event) {
  if (!webView_.expired()) return dependencies_.events.deliver(event, webView_);
  dependencies_.events.deliverToCurrent(event);
}

void Notifications::schedule(const bridge::NotificationRequest& request) {
  const std::string& id = request.id;
  double at = request.at;
  if (!std::isfinite(at) || std::abs(at) > static_cast<double>(kFarthestReminder.count())) return;
  auto moment = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double, std::milli>(at)));
  if (moment <= dependencies_.now()) return;
  std::erase_if(pending_, [&](const PendingNotification& request) { return request.id == id; });
  pending_.push_back(PendingNotification{.id = id,
                                         .trigger = reminderMinute(moment),
                                         .title = request.title,
                                         .body = request.body,
                                         .link = request.link});
  dependencies_.schedule.save(pending_);
  // A reminder for later in the current minute is due at once.
  arm();
}

void Notifications::cancel(const std::string& id) {
  if (std::erase_if(pending_,
                    [&](const PendingNotification& request) { return request.id == id; }) == 0)
    return;
  dependencies_.schedule.save(pending_);
  arm();
}

void Notifications::showDue() {
  auto now = dependencies_.now();
  auto firstDue = std::stable_partition(pending_.begin(), pending_.end(),
                                        [&](const auto& request) { return request.trigger > now; });
  std::vector<PendingNotification> due(std::make_move_iterator(firstDue),
                                       std::make_move_iterator(pending_.end()));
  pending_.erase(firstDue, pending_.end());
  if (!due.empty()) {
    // Kept on disk no longer before it shows, so a crash cannot show it twice.
    dependencies_.schedule.save(pending_);
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a.trigger < b.trigger; });
    for (const auto& request : due)
      dependencies_.center.show(platform::Notification{.identifier = request.id,
                                                       .title = request.title,
                                                       .body = request.body,
                                                       .link = request.link});
  }
  arm();
}

void Notifications::arm() {
  std::uint64_t number = ++timerNumber_;
  if (pending_.empty()) return;
  auto earliest =
      std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
        return a.trigger < b.trigger;
      })->trigger;
  auto wait =
      std::clamp(std::chrono::ceil<std::chrono::milliseconds>(earliest - dependencies_.now()),
                 std::chrono::milliseconds(0), dependencies_.timing.longestWait);
  std::weak_ptr<Notifications*> alive = alive_;
  dependencies_.mainQueue.asyncAfter(wait, [alive, number] {
    auto self = alive.lock();
    if (self && (*self)->timerNumber_ == number) (*self)->showDue();
  });
}

void Notifications::clicked(const std::string& link) {
  auto tab = accountTabForLink(link);
  if (!tab) return;
  // The page shows its own errors; a click has nobody to tell.
  dependencies_.performInPage(std::string(kOpenAccountAction), {{"tab", std::string(*tab)}},
                              [](const PageAnswer&) {});
}

}  // namespace vesmiro::services

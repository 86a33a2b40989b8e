/*
 * Parses shortcut links, runs the permitted action in the page and reports a failure in the log or
 * an alert. readShortcutLink separates two refusals: no value means the URL belongs to someone
 * else, while a link without an action is taken but does nothing. handle turns the first into
 * false and passes the rest to run, whose answer arrives later through a callback.
 */
#include "services/shortcut_link.h"

#include "support/url.h"

#include <algorithm>
#include <array>

namespace vesmiro::services {

namespace {

constexpr std::string_view kScheme = "vesmiroapp";
constexpr std::string_view kHost = "kurzbefehl";
constexpr std::string_view kActionItem = "aktion";
constexpr std::string_view kOkButton = "OK";
// The page actions a link may start; everything else a link asks for is dropped.
constexpr std::array<std::string_view, 6> kLinkActions{"home", "openRoom",        "newRoom",
                                                       "scan", "lastMeasurement", "openProjects"};

}  // namespace

std::optional<ShortcutLink> readShortcutLink(std::string_view url) {
  auto parts = support::parseURL(url);
  if (!parts || parts->scheme != kScheme || parts->host != kHost || !parts->query)
    return std::nullopt;
  auto items = support::parseQueryItems(*parts->query);
  if (!items) return std::nullopt;
  // The first "aktion" item decides, unlike "id" and "step", where the last one wins.
  auto actionItem = std::find_if(items->begin(), items->end(),
                                 [](const auto& item) { return item.name == kActionItem; });
  if (actionItem == items->end()) return std::nullopt;

  ShortcutLink link;
  // An action without a value or outside the list returns before any parameter is copied; run then
  // ignores the link, and handle still answers true.
  if (!actionItem->value ||
      std::find(kLinkActions.begin(), kLinkActions.end(), *actionItem->value) == kLinkActions.end())
    return link;
  link.action = *actionItem->value;
  // Only "id" and "step" reach the page; a later item replaces an earlier one of its name.
  for (const auto& item : *items)
    if (item.name == "id" || item.name == "step")
      link.parameters[item.name] = item.value.value_or("");
  // An empty id is removed for openRoom only. "aktion=openRoom&id=" reaches the page without an
  // id, while "aktion=scan&id=" keeps the empty text.
  if (auto id = link.parameters.find("id");
      link.action == "openRoom" && id != link.parameters.end() && id->second.empty())
    link.parameters.erase(id);
  return link;
}

ShortcutLinkHandler::ShortcutLinkHandler(PerformInPage& performInPage, bridge::PageState& pageState,
                                         platform::Dialogs& dialogs, platform::SystemLog& log)
    : performInPage_(performInPage),
      pageState_(pageState),
      dialogs_(dialogs),
      log_(log),
      alive_(std::make_shared<ShortcutLinkHandler*>(this)) {}

ShortcutLinkHandler::~ShortcutLinkHandler() = default;

bool ShortcutLinkHandler::handle(std::string_view url) {
  auto link = readShortcutLink(url);
  if (!link) return false;
  run(std::move(*link));
  return true;
}

void ShortcutLinkHandler::run(ShortcutLink link) {
  if (!link.action) return;
  // The page may answer after this handler is gone. The weak pointer expires with alive_, and the
  // answer is then dropped.
  std::weak_ptr<ShortcutLinkHandler*> alive = alive_;
  performInPage_(*link.action, std::move(link.parameters), [alive](PageAnswer answer) {
    auto self = alive.lock();
    if (self && !answer) (*self)->showFailure(answer.error());
  });
}

void ShortcutLinkHandler::showFailure(const support::Failure& failure) {
  // Logging comes before the check for a view, so a failure not meant for the user is recorded
  // even when no alert can be shown.
  if (!failure.forUser()) log_.write(std::string(kShortcutLogPrefix) + failure.text);
  std::string message(support::userText(failure, kShortcutLinkFailedText));
  auto view = pageState_.currentWebView.lock();
  if (!view) return;
  // The alert has a single button, so its answer carries no choice and is ignored.
  dialogs_.runAlert(view.get(), platform::Alert{std::move(message), {std::string(kOkButton)}},
                    [](std::size_t) {});
}

}  // namespace vesmiro::services

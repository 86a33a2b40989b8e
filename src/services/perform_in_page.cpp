#include "services/perform_in_page.h"

#include <nlohmann/json.hpp>

namespace vesmiro::services {

namespace {

using nlohmann::json;

constexpr const char* kReadinessBody = "return typeof window.vesmiroIntent;";
// The web engine passes only texts as arguments, so the parameters travel as JSON text.
constexpr const char* kActionBody =
    "return await window.vesmiroIntent(action, JSON.parse(paramsJson));";

}  // namespace

struct PerformInPage::Call {
  std::string action;
  PageParameters parameters;
  Done done;
  int checksMade = 0;
};

PerformInPage::PerformInPage(bridge::PageState& pageState, platform::MainQueue& mainQueue,
                             PagePatience patience)
    : pageState_(pageState),
      mainQueue_(mainQueue),
      patience_(patience),
      alive_(std::make_shared<PerformInPage*>(this)) {}

PerformInPage::~PerformInPage() = default;

void PerformInPage::operator()(std::string action, PageParameters parameters, Done done) {
  check(std::make_shared<Call>(Call{std::move(action), std::move(parameters), std::move(done)}));
}

void PerformInPage::check(std::shared_ptr<Call> call) {
  ++call->checksMade;
  auto view = pageState_.currentWebView.lock();
  if (!view || view->isLoading()) return notReady(std::move(call));
  std::weak_ptr<PerformInPage*> alive = alive_;
  std::weak_ptr<platform::WebView> weakView = view;
  view->callAsyncFunction(kReadinessBody, {},
                          [alive, call, weakView](support::Expected<std::string> result) mutable {
                            auto self = alive.lock();
                            if (!self) return;
                            auto view = weakView.lock();
                            if (view && result && *result == "\"function\"")
                              return (*self)->run(call, view);
                            (*self)->notReady(std::move(call));
                          });
}

void PerformInPage::notReady(std::shared_ptr<Call> call) {
  std::weak_ptr<PerformInPage*> alive = alive_;
  mainQueue_.asyncAfter(patience_.interval, [alive, call]() mutable {
    auto self = alive.lock();
    if (!self) return;
    if (call->checksMade >= (*self)->patience_.checks)
      return call->done(support::fail(std::string(kPageNotReadyText)));
    (*self)->check(std::move(call));
  });
}

void PerformInPage::run(std::shared_ptr<Call> call,
                        const std::shared_ptr<platform::WebView>& view) {
  std::weak_ptr<PerformInPage*> alive = alive_;
  view->callAsyncFunction(
      kActionBody,
      {{"action", call->action},
       {"paramsJson", json(call->parameters).dump(-1, ' ', false, json::error_handler_t::replace)}},
      [alive, call](support::Expected<std::string> result) {
        if (!alive.lock()) return;
        if (!result) return call->done(std::unexpected(support::forLog(result.error())));
        call->done(readPageAnswer(*result));
      });
}

PageAnswer readPageAnswer(std::string_view answerJson) {
  json answer = json::parse(answerJson, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object()) return support::fail(std::string(kPageGaveNoAnswerText));
  auto ok = answer.find("ok");
  if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) {
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto found = answer.find(key);
      if (found == answer.end() || !found->is_string()) return std::nullopt;
      return found->get<std::string>();
    };
    PageReply reply{.name = text("name"), .text = text("text"), .base64 = text("base64")};
    answer.erase("ok");
    reply.shown = answer.dump(-1, ' ', false, json::error_handler_t::replace);
    return reply;
  }
  auto message = answer.find("message");
  if (message != answer.end() && message->is_string())
    return support::fail(message->get<std::string>());
  return support::fail(std::string(kPageActionFailedText));
}

}  // namespace vesmiro::services

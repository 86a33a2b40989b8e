#include "services/web_sign_in.h"

#include "support/text.h"
#include "support/url.h"

#include <array>
#include <utility>

namespace vesmiro::services {

namespace {

using nlohmann::json;

// The program's own links keep their routes even while a sign-in waits for its callback.
constexpr std::array<std::string_view, 3> kOwnLinkHosts = {"kurzbefehl", "scan", "scanner"};

std::string stringField(const json& body, const char* key) {
  if (!body.is_object()) return {};
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

}  // namespace

WebSignIn::WebSignIn(WebSignInDependencies dependencies) : dependencies_(std::move(dependencies)) {}

bool WebSignIn::accepts(const json& body) const {
  if (!body.is_object() || body.empty()) return false;
  auto url = body.find("url");
  auto scheme = body.find("scheme");
  if (url == body.end() || !url->is_string()) return false;
  if (scheme == body.end() || !scheme->is_string() || *scheme != kCallbackScheme) return false;
  auto parts = support::parseURL(url->get<std::string>());
  // Schemes are case-insensitive (RFC 3986 §3.1); the host is compared exactly, and the query
  // (provider and redirect) is the page's business.
  return parts && support::equalsIgnoringAsciiCase(parts->scheme, "https") &&
         parts->host == dependencies_.authHost && parts->path == kAuthorizePath;
}

void WebSignIn::handle(const json& body, bridge::WeakWebView webView) {
  std::string id = stringField(body, "id");
  // A second request never disturbs the session that runs.
  if (session_ || !accepts(body)) {
    reply(id, webView, {{"ok", false}, {"cancelled", true}});
    return;
  }
  auto started = dependencies_.workspace.openWithDefaultHandler(stringField(body, "url"));
  if (!started) {
    std::fprintf(dependencies_.output, "%s%s\n", kSignInFailurePrefix.data(),
                 started.error().text.c_str());
    std::fflush(dependencies_.output);
    reply(id, webView, {{"ok", false}, {"reason", "failed"}});
    return;
  }
  std::uint64_t number = ++sessionsStarted_;
  session_ = Session{number, id, webView};
  auto view = webView.lock();
  dependencies_.dialogs.runAlert(
      view.get(),
      platform::Alert{std::string(kSignInSheetText), {std::string(kSignInCancelButton)}},
      // The sheet may outlive its session: an answer for an ended one changes nothing.
      [this, number](std::size_t) {
        if (session_ && session_->number == number) finish({{"ok", false}, {"cancelled", true}});
      });
}

bool WebSignIn::completeWith(std::string_view url) {
  if (!session_) return false;
  auto parts = support::parseURL(url);
  if (!parts || !support::equalsIgnoringAsciiCase(parts->scheme, kCallbackScheme)) return false;
  for (auto host : kOwnLinkHosts)
    if (support::equalsIgnoringAsciiCase(parts->host, host)) return false;
  finish({{"ok", true}, {"url", std::string(url)}});
  return true;
}

void WebSignIn::finish(json fields) {
  Session session = std::move(*session_);
  session_.reset();
  reply(session.id, session.webView, std::move(fields));
}

void WebSignIn::reply(const std::string& id, const bridge::WeakWebView& webView, json fields) {
  // A reply for a view that is gone is dropped rather than sent to another page.
  if (webView.expired()) return;
  json event = {{"event", "webSignIn"}, {"id", id}};
  event.update(fields);
  dependencies_.events.send(event, webView);
}

}  // namespace vesmiro::services

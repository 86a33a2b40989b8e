#include "services/web_sign_in.h"

#include "support/text.h"
#include "support/url.h"

#include <array>
#include <utility>

namespace vesmiro::services {

namespace {

// The program's own links keep their routes even while a sign-in waits for its callback.
constexpr std::array<std::string_view, 3> kOwnLinkHosts = {"kurzbefehl", "scan", "scanner"};

bridge::WebSignInEvent cancelled(std::string id) {
  return {.id = std::move(id), .ok = false, .cancelled = true};
}

}  // namespace

WebSignIn::WebSignIn(WebSignInDependencies dependencies) : dependencies_(std::move(dependencies)) {}

bool WebSignIn::accepts(const bridge::WebSignInRequest& request) const {
  if (!request.url || request.scheme != kCallbackScheme) return false;
  auto parts = support::parseURL(*request.url);
  // Schemes are case-insensitive (RFC 3986 §3.1); the host is compared exactly, and the query
  // (provider and redirect) is the page's business.
  return parts && support::equalsIgnoringAsciiCase(parts->scheme, "https") &&
         parts->host == dependencies_.authHost && parts->path == kAuthorizePath;
}

void WebSignIn::handle(const bridge::WebSignInRequest& request, bridge::WeakWebView webView) {
  const std::string& id = request.id;
  // A second request never disturbs the session that runs.
  if (session_ || !accepts(request)) {
    reply(webView, cancelled(id));
    return;
  }
  auto started = dependencies_.workspace.openWithDefaultHandler(*request.url);
  if (!started) {
    std::fprintf(dependencies_.output, "%s%s\n", kSignInFailurePrefix.data(),
                 started.error().text.c_str());
    std::fflush(dependencies_.output);
    reply(webView, {.id = id, .ok = false, .reason = "failed"});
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
        if (session_ && session_->number == number) finish(cancelled({}));
      });
}

bool WebSignIn::completeWith(std::string_view url) {
  if (!session_) return false;
  auto parts = support::parseURL(url);
  if (!parts || !support::equalsIgnoringAsciiCase(parts->scheme, kCallbackScheme)) return false;
  for (auto host : kOwnLinkHosts)
    if (support::equalsIgnoringAsciiCase(parts->host, host)) return false;
  finish({.ok = true, .url = std::string(url)});
  return true;
}

void WebSignIn::finish(bridge::WebSignInEvent reply) {
  Session session = std::move(*session_);
  session_.reset();
  reply.id = std::move(session.id);
  this->reply(session.webView, std::move(reply));
}

void WebSignIn::reply(const bridge::WeakWebView& webView, bridge::WebSignInEvent event) {
  // A reply for a view that is gone is dropped rather than sent to another page.
  if (webView.expired()) return;
  dependencies_.events.deliver(event, webView);
}

}  // namespace vesmiro::services

#pragma once

#include "bridge/page_events.h"
#include "bridge/page_requests.h"
#include "bridge/page_services.h"
#include "platform/dialogs.h"
#include "platform/workspace.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::services {

inline constexpr std::string_view kAuthorizePath = "/auth/v1/authorize";
inline constexpr std::string_view kCallbackScheme = "vesmiroapp";
inline constexpr std::string_view kSignInSheetText = "Anmeldung im Browser …";
inline constexpr std::string_view kSignInCancelButton = "Abbrechen";
inline constexpr std::string_view kSignInFailurePrefix = "Mit Apple anmelden: ";

struct WebSignInDependencies {
  platform::Workspace& workspace;
  platform::Dialogs& dialogs;
  bridge::PageEvents& events;
  // Requests are accepted only for this host, compared exactly.
  std::string authHost;
  std::FILE* output = stdout;
};

// Signs the user in through the default browser: the page's authorisation URL opens there and
// the provider's redirect comes back as a "vesmiroapp:" link that the system hands this program
// (RFC 8252 §7.1). One session at a time; the window shows a sheet that can cancel it. The
// browser keeps its own cookies, so the session is never ephemeral. Main thread only.
class WebSignIn final : public bridge::WebSignInService {
 public:
  explicit WebSignIn(WebSignInDependencies dependencies);

  void handle(const bridge::WebSignInRequest& request, bridge::WeakWebView webView) override;

  // Offered every URL the system asks the program to open, before the ordinary routing: while
  // a session runs, a "vesmiroapp" link that is not one of the program's own links completes it.
  // Answers whether it took the URL.
  bool completeWith(std::string_view url);

  [[nodiscard]] bool running() const { return session_.has_value(); }

 private:
  struct Session {
    std::uint64_t number;
    std::string id;
    bridge::WeakWebView webView;
  };
  [[nodiscard]] bool accepts(const bridge::WebSignInRequest& request) const;
  void finish(bridge::WebSignInEvent reply);
  void reply(const bridge::WeakWebView& webView, bridge::WebSignInEvent event);

  WebSignInDependencies dependencies_;
  std::optional<Session> session_;
  std::uint64_t sessionsStarted_ = 0;
};

}  // namespace vesmiro::services

#pragma once

#include "support/failure.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::platform {

// One embedded web view as the program sees it. Every call comes on the main thread.
class WebView {
 public:
  virtual ~WebView() = default;
  // Runs `script` in the main frame without waiting; its result and any script error are
  // ignored.
  virtual void evaluateScript(const std::string& script) = 0;
  [[nodiscard]] virtual bool isLoading() const = 0;

  // Text arguments of an asynchronous function call, by parameter name. Only texts travel:
  // a caller with structured values passes their JSON and parses it in the body.
  using FunctionArguments = std::vector<std::pair<std::string, std::string>>;
  // The JSON text of a function's result; "null" when the result has no JSON form.
  using FunctionDone = std::function<void(support::Expected<std::string> resultJson)>;
  // Runs `body` as the body of an async function in the main frame's page world, with
  // `arguments` as its parameters, and awaits the promise it returns. `done` runs on the main
  // thread, with the engine's description of the error when the script throws or rejects.
  virtual void callAsyncFunction(const std::string& body, const FunctionArguments& arguments,
                                 FunctionDone done) = 0;
};

// A message the page posted to the handler "vesmiro", with what the engine knows of its sender.
struct ScriptMessage {
  // Whether the posting function belongs to the top-level frame.
  bool mainFrame = false;
  // The sending frame's origin serialised as the page's `self.origin` gives it
  // ("http://localhost:48765"); "null" for an opaque origin.
  std::string origin;
  // The posted value as JSON text; "null" when it has no JSON form.
  std::string bodyJson;
  std::weak_ptr<WebView> webView;
};

// What the program decides for a web view it made; called on the main thread.
class WebViewClient {
 public:
  virtual ~WebViewClient() = default;
  virtual void scriptMessageReceived(const ScriptMessage& message) = 0;
  // A navigation in `webView` finished loading.
  virtual void navigationFinished(const std::shared_ptr<WebView>& webView) = 0;
};

struct WebViewConfiguration {
  std::string url;
  // Injected at document start into the top-level frame only, in this order.
  std::vector<std::string> userScripts;
  // Appended to the engine's standard user agent after a space ("VesmiroApp/0.1.0").
  std::string applicationNameForUserAgent;
};

// Makes the window's web views and looks after the data they keep. Main thread only.
class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  // A configured web view, already loading `configuration.url`. `client` must outlive it.
  [[nodiscard]] virtual std::shared_ptr<WebView> makeWebView(
      const WebViewConfiguration& configuration, WebViewClient& client) = 0;
  // Removes the disk and memory caches of the persistent website data (cookies and local
  // storage stay); `done` runs on the main thread when the removal has finished.
  virtual void clearCaches(std::function<void()> done) = 0;
};

}  // namespace vesmiro::platform

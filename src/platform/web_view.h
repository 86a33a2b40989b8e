#pragma once

#include "support/failure.h"

#include <cstdint>
#include <filesystem>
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

// Where a navigation is decided. The engine names no frame for an action, so a sub-frame's load
// and the top-level frame's look alike until the response arrives.
enum class NavigationStage {
  action,     // a link, a script or a form asks to go somewhere
  newWindow,  // a script or a link asks for a window of its own; none is ever made
  response,   // the answer to an allowed request arrived
};

struct NavigationRequest {
  std::string url;
  NavigationStage stage = NavigationStage::action;
  // The action comes from a user's click or key press (or runs inside one).
  bool userGesture = false;
  // The action follows a server's redirect of an earlier request.
  bool redirect = false;
  // At the response stage: the document of the top-level frame.
  bool mainFrameMainResource = false;
};

struct MediaCaptureRequest {
  // The web view's own address at the time of the request; the engine names no frame or
  // origin for it.
  std::string pageURL;
  bool audio = false;
  bool video = false;
  bool display = false;
};

enum class ScriptDialogKind { alert, confirm, prompt };

struct ScriptDialog {
  ScriptDialogKind kind = ScriptDialogKind::alert;
  std::string message;
  std::string defaultText;  // prompt only
  // The web view's own address when the page asked.
  std::string pageURL;
};

// The page's answer: `confirmed` for a confirm, `text` for a prompt (none when cancelled);
// an alert ignores both.
struct ScriptDialogAnswer {
  bool confirmed = false;
  std::optional<std::string> text;
};

struct OpenPanelRequest {
  bool multiple = false;
  // Whether folders may be chosen. The engine does not say so; it stays false.
  bool directories = false;
};

using DownloadId = std::uint64_t;

// What the program decides for a web view beyond its messages: where it may go, what it may
// use, how its dialogs, file choosers and downloads are shown. Every call comes on the main
// thread; an answer callback may run later, once.
class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  // False when the engine must not load the request; handing it elsewhere is the delegate's.
  [[nodiscard]] virtual bool allowNavigation(const NavigationRequest& request) = 0;
  [[nodiscard]] virtual bool allowMediaCapture(const MediaCaptureRequest& request) = 0;
  virtual void runScriptDialog(const std::shared_ptr<WebView>& webView, ScriptDialog dialog,
                               std::function<void(ScriptDialogAnswer)> answered) = 0;
  // `chosen` gets the files, or none when the user cancelled.
  virtual void runOpenPanel(
      const std::shared_ptr<WebView>& webView, OpenPanelRequest request,
      std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen) = 0;
  // The page's content process ended; the view reloads its page once this returns.
  virtual void webProcessTerminated(const std::shared_ptr<WebView>& webView) = 0;
  // Where the engine writes a download of this view; an empty path cancels the download.
  [[nodiscard]] virtual std::filesystem::path downloadDestination(
      DownloadId download, const std::string& suggestedName) = 0;
  // The engine wrote the whole file; `webView` is gone when its view has closed since.
  virtual void downloadFinished(DownloadId download, std::weak_ptr<WebView> webView) = 0;
  virtual void downloadFailed(DownloadId download) = 0;
};

struct WebViewConfiguration {
  std::string url;
  // Injected at document start into the top-level frame only, in this order.
  std::vector<std::string> userScripts;
  // The origin ("http://localhost:48765") whose documents alone get the user scripts; empty:
  // every top-level document.
  std::string userScriptOrigin;
  // Appended to the engine's standard user agent after a space ("VesmiroApp/0.1.0").
  std::string applicationNameForUserAgent;
  // Without one the engine's own rules apply. Must outlive the view.
  WebViewDelegate* delegate = nullptr;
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

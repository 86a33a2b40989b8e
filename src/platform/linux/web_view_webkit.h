#pragma once

#include "platform/linux/gobject_ref.h"
#include "platform/system_log.h"
#include "platform/web_view.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitDownload WebKitDownload;

namespace vesmiro::platform::linux_backend {

// Where the program keeps what its web views store, and where the web-process extension that
// reports the sending frame of script messages lives.
struct WebKitFolders {
  std::filesystem::path data;   // local storage, cookies, …
  std::filesystem::path cache;  // the disk cache
  std::filesystem::path extension;
};

// The extension folder beside the program: the build tree's, else the installed one's.
[[nodiscard]] std::filesystem::path webProcessExtensionFolder(
    const std::filesystem::path& programPath);

// One WebKitGTK web view with its widget; the window holds the widget while it shows the page.
class WebKitPageView final : public WebView, public std::enable_shared_from_this<WebKitPageView> {
 public:
  ~WebKitPageView() override;

  void evaluateScript(const std::string& script) override;
  [[nodiscard]] bool isLoading() const override;
  void callAsyncFunction(const std::string& body, const FunctionArguments& arguments,
                         FunctionDone done) override;

  [[nodiscard]] GtkWidget* widget() const { return widget_.get(); }
  // Null when the engine's own rules apply.
  [[nodiscard]] WebViewDelegate* delegate() const { return delegate_; }

 private:
  friend class WebKitEnvironment;
  WebKitPageView(GObjectRef<GtkWidget> widget, WebViewClient& client, WebViewDelegate* delegate,
                 SystemLog& log);
  void connectDelegate();

  GObjectRef<GtkWidget> widget_;
  WebViewClient& client_;
  WebViewDelegate* delegate_;
  SystemLog& log_;
  bool extensionReady_ = false;
  bool extensionMissingLogged_ = false;
};

// The one web context and persistent network session of the process, made on first use on
// the main thread (after GTK started).
class WebKitEnvironment final : public WebViewFactory {
 public:
  WebKitEnvironment(WebKitFolders folders, SystemLog& log);
  ~WebKitEnvironment() override;

  [[nodiscard]] std::shared_ptr<WebView> makeWebView(const WebViewConfiguration& configuration,
                                                     WebViewClient& client) override;
  void clearCaches(std::function<void()> done) override;
  // Ends the web processes of every view still there, for the program's end: a process whose
  // page script never returns cannot hear that the program went and would run on without it.
  void endWebProcesses();

 private:
  void ensureSession();
  void watchDownload(WebKitDownload* download);

  WebKitFolders folders_;
  SystemLog& log_;
  GObjectRef<WebKitWebContext> context_;
  GObjectRef<WebKitNetworkSession> session_;
  DownloadId nextDownload_ = 1;
  std::vector<std::weak_ptr<WebKitPageView>> views_;
};

}  // namespace vesmiro::platform::linux_backend

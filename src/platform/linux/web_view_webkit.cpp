#include "platform/linux/web_view_webkit.h"

#include "platform/linux/webkit_extension/script_message_names.h"
#include "support/url.h"

#include <webkit/webkit.h>

#include <memory>
#include <system_error>
#include <utility>

namespace vesmiro::platform::linux_backend {

namespace {

using webkit_extension::kExtensionReadyName;
using webkit_extension::kScriptMessageName;

constexpr const char* kExtensionFileName = "libvesmiro-web-process-extension.so";

// G_CALLBACK as a function: a macro argument may not hold the commas of a lambda's braces.
template <typename Function>
GCallback asCallback(Function function) {
  return reinterpret_cast<GCallback>(function);
}

constexpr const char* kPageViewKey = "vesmiro-page-view";

constexpr const char* kExtensionMissingLine =
    "Vesmiro: Die Erweiterung des Webprozesses wurde nicht geladen; Nachrichten der Seite "
    "werden nicht angenommen.";

// A script dialog is a boxed type with its own reference count, not a GObject.
struct ScriptDialogUnref {
  void operator()(WebKitScriptDialog* dialog) const { webkit_script_dialog_unref(dialog); }
};
using ScriptDialogRef = std::unique_ptr<WebKitScriptDialog, ScriptDialogUnref>;

}  // namespace

std::filesystem::path webProcessExtensionFolder(const std::filesystem::path& programPath) {
  // The build tree keeps the module beside the program; an installation keeps it under lib/.
  const std::filesystem::path folder = programPath.parent_path();
  const std::filesystem::path candidates[] = {
      folder / "webkit-extension",
      (folder / "../lib/vesmiro/webkit-extension").lexically_normal(),
  };
  std::error_code error;
  for (const auto& candidate : candidates)
    if (std::filesystem::exists(candidate / kExtensionFileName, error)) return candidate;
  return candidates[1];
}

WebKitPageView::WebKitPageView(GObjectRef<GtkWidget> widget, WebViewClient& client,
                               WebViewDelegate* delegate, SystemLog& log)
    : widget_(std::move(widget)), client_(client), delegate_(delegate), log_(log) {
  // Downloads reach the view through the session, which knows only the widget.
  g_object_set_data(G_OBJECT(widget_.get()), kPageViewKey, this);
}

WebKitPageView::~WebKitPageView() {
  g_signal_handlers_disconnect_by_data(widget_.get(), this);
  g_object_set_data(G_OBJECT(widget_.get()), kPageViewKey, nullptr);
}

void WebKitPageView::evaluateScript(const std::string& script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget_.get()), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

bool WebKitPageView::isLoading() const {
  return webkit_web_view_is_loading(WEBKIT_WEB_VIEW(widget_.get()));
}

void WebKitPageView::callAsyncFunction(const std::string& body, const FunctionArguments& arguments,
                                       FunctionDone done) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : arguments)
    g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(value.c_str()));
  // The pending call keeps the widget alive, so the answer always finds its view.
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(widget_.get()), body.data(), static_cast<gssize>(body.size()),
      g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<FunctionDone> done(static_cast<FunctionDone*>(data));
        g_autoptr(GError) error = nullptr;
        auto value =
            GObjectRef<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, &error));
        if (!value) {
          (*done)(support::fail(error != nullptr ? error->message : "unbekannter Fehler"));
          return;
        }
        g_autofree char* json = jsc_value_to_json(value.get(), 0);
        std::string text = json != nullptr ? json : "null";
        (*done)(std::move(text));
      },
      std::make_unique<FunctionDone>(std::move(done)).release());
}

namespace {

NavigationRequest actionRequest(WebKitNavigationAction* action, NavigationStage stage) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return NavigationRequest{.url = uri != nullptr ? uri : "",
                           .stage = stage,
                           .userGesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
                           .redirect = webkit_navigation_action_is_redirect(action) != FALSE};
}

std::string pageURL(WebKitWebView* widget) {
  const char* uri = webkit_web_view_get_uri(widget);
  return uri != nullptr ? uri : "";
}

gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer data) {
  auto* delegate = static_cast<WebKitPageView*>(data)->delegate();
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (delegate->allowNavigation(actionRequest(action, NavigationStage::action)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // "create" decides, once, for this and for window.open, which arrives only there.
      webkit_policy_decision_use(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
      const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
      NavigationRequest asked{
          .url = uri != nullptr ? uri : "",
          .stage = NavigationStage::response,
          .mainFrameMainResource =
              webkit_response_policy_decision_is_main_frame_main_resource(response) != FALSE};
      if (delegate->allowNavigation(asked)) return FALSE;  // shown or downloaded as usual
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

void WebKitPageView::connectDelegate() {
  GtkWidget* widget = widget_.get();
  g_signal_connect(widget, "decide-policy", asCallback(decidePolicy), this);
  g_signal_connect(
      widget, "create",
      asCallback(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
        // No second window exists: the delegate hands the address on, or drops it.
        (void)static_cast<WebKitPageView*>(data)->delegate_->allowNavigation(
            actionRequest(action, NavigationStage::newWindow));
        return nullptr;
      }),
      this);
  g_signal_connect(
      widget, "permission-request",
      asCallback(
          +[](WebKitWebView* widget, WebKitPermissionRequest* request, gpointer data) -> gboolean {
            // Other kinds stay unanswered, which the engine treats as denied.
            if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
            auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
            MediaCaptureRequest asked{
                .pageURL = pageURL(widget),
                .audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE,
                .video = webkit_user_media_permission_is_for_video_device(media) != FALSE,
                .display = webkit_user_media_permission_is_for_display_device(media) != FALSE};
            if (static_cast<WebKitPageView*>(data)->delegate_->allowMediaCapture(asked))
              webkit_permission_request_allow(request);
            else
              webkit_permission_request_deny(request);
            return TRUE;
          }),
      this);
  g_signal_connect(
      widget, "script-dialog",
      asCallback(+[](WebKitWebView* widget, WebKitScriptDialog* dialog, gpointer data) -> gboolean {
        auto* self = static_cast<WebKitPageView*>(data);
        ScriptDialog shown{.message = webkit_script_dialog_get_message(dialog),
                           .pageURL = pageURL(widget)};
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
          case WEBKIT_SCRIPT_DIALOG_ALERT:
            shown.kind = ScriptDialogKind::alert;
            break;
          case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            shown.kind = ScriptDialogKind::confirm;
            break;
          case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            shown.kind = ScriptDialogKind::prompt;
            const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
            shown.defaultText = text != nullptr ? text : "";
            break;
          }
          case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            // Leaving a page is never held up by a question, as in a web view without one.
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            return TRUE;
        }
        // An answer given at once is left for the engine to read when the handler returns;
        // closing the dialog inside its own signal would end it under the engine's feet. The
        // last reference closes a dialog too, so ours goes when the answer comes, not later
        // with the last copy of the answer function.
        struct Pending {
          ScriptDialogRef dialog;
          bool waiting = false;
        };
        auto pending =
            std::make_shared<Pending>(Pending{ScriptDialogRef(webkit_script_dialog_ref(dialog))});
        const auto kind = shown.kind;
        self->delegate_->runScriptDialog(
            self->shared_from_this(), std::move(shown), [pending, kind](ScriptDialogAnswer answer) {
              ScriptDialogRef dialog = std::move(pending->dialog);
              if (!dialog) return;
              if (kind == ScriptDialogKind::confirm)
                webkit_script_dialog_confirm_set_confirmed(dialog.get(), answer.confirmed);
              if (kind == ScriptDialogKind::prompt && answer.text)
                webkit_script_dialog_prompt_set_text(dialog.get(), answer.text->c_str());
              if (pending->waiting) webkit_script_dialog_close(dialog.get());
            });
        pending->waiting = true;
        return TRUE;
      }),
      this);
  g_signal_connect(
      widget, "run-file-chooser",
      asCallback(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) -> gboolean {
        auto* self = static_cast<WebKitPageView*>(data);
        // Lent by the signal; kept until answered, and given up right then.
        auto held = std::make_shared<GObjectRef<WebKitFileChooserRequest>>(
            GObjectRef<WebKitFileChooserRequest>::retain(request));
        self->delegate_->runOpenPanel(
            self->shared_from_this(),
            OpenPanelRequest{.multiple =
                                 webkit_file_chooser_request_get_select_multiple(request) != FALSE},
            [held](std::optional<std::vector<std::filesystem::path>> files) {
              auto request = std::move(*held);
              if (!request) return;
              if (!files) {
                webkit_file_chooser_request_cancel(request.get());
                return;
              }
              std::vector<const char*> paths;
              for (const auto& file : *files) paths.push_back(file.c_str());
              paths.push_back(nullptr);
              webkit_file_chooser_request_select_files(request.get(), paths.data());
            });
        return TRUE;
      }),
      this);
}

WebKitEnvironment::WebKitEnvironment(WebKitFolders folders, SystemLog& log)
    : folders_(std::move(folders)), log_(log) {}

WebKitEnvironment::~WebKitEnvironment() = default;

void WebKitEnvironment::ensureSession() {
  if (context_) return;
  context_ = GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new());
  // Without this the web process's sandbox cannot see a folder outside /usr and the extension
  // is silently not loaded.
  webkit_web_context_add_path_to_sandbox(context_.get(), folders_.extension.c_str(), TRUE);
  g_signal_connect(context_.get(), "initialize-web-process-extensions",
                   asCallback(+[](WebKitWebContext* context, gpointer self) {
                     auto* environment = static_cast<WebKitEnvironment*>(self);
                     webkit_web_context_set_web_process_extensions_directory(
                         context, environment->folders_.extension.c_str());
                   }),
                   this);

  std::error_code error;
  std::filesystem::create_directories(folders_.data, error);
  std::filesystem::create_directories(folders_.cache, error);
  session_ = GObjectRef<WebKitNetworkSession>::adopt(
      webkit_network_session_new(folders_.data.c_str(), folders_.cache.c_str()));
  g_signal_connect(session_.get(), "download-started",
                   asCallback(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
                     static_cast<WebKitEnvironment*>(self)->watchDownload(download);
                   }),
                   this);
  // The network session keeps cookies in memory unless told where to store them.
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(session_.get()),
      (folders_.data / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

std::shared_ptr<WebView> WebKitEnvironment::makeWebView(const WebViewConfiguration& configuration,
                                                        WebViewClient& client) {
  ensureSession();
  auto settings = GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
  // Audio may start from script: test signals play without a click.
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  if (!configuration.applicationNameForUserAgent.empty()) {
    std::string userAgent = webkit_settings_get_user_agent(settings.get());
    userAgent += ' ';
    userAgent += configuration.applicationNameForUserAgent;
    webkit_settings_set_user_agent(settings.get(), userAgent.c_str());
  }

  auto content = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // The engine's URL patterns name scheme and host but no port, so the allow list keeps the
  // scripts off other hosts and the scripts themselves check the whole origin.
  std::string allowedPattern;
  if (auto origin = support::parseURL(configuration.userScriptOrigin))
    allowedPattern = origin->scheme + "://" + origin->host + "/*";
  const char* allowList[] = {allowedPattern.c_str(), nullptr};
  for (const auto& source : configuration.userScripts) {
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                               allowedPattern.empty() ? nullptr : allowList, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
  }

  // A new widget's reference is floating; the page view sinks it and holds it.
  auto owned = GObjectRef<GtkWidget>::sink(GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "network-session", session_.get(),
      "settings", settings.get(), "user-content-manager", content.get(), nullptr)));
  GtkWidget* widget = owned.get();
  // Transparent until the page paints, so the window colour shows instead of a white flash.
  GdkRGBA clear{0.0f, 0.0f, 0.0f, 0.0f};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(widget), &clear);
  gtk_widget_set_hexpand(widget, TRUE);
  gtk_widget_set_vexpand(widget, TRUE);

  std::shared_ptr<WebKitPageView> view(
      new WebKitPageView(std::move(owned), client, configuration.delegate, log_));
  auto* raw = view.get();
  g_signal_connect(
      widget, "user-message-received",
      asCallback(+[](WebKitWebView*, WebKitUserMessage* message, gpointer data) -> gboolean {
        auto* self = static_cast<WebKitPageView*>(data);
        const char* name = webkit_user_message_get_name(message);
        if (g_strcmp0(name, kExtensionReadyName) == 0) {
          self->extensionReady_ = true;
          return TRUE;
        }
        if (g_strcmp0(name, kScriptMessageName) != 0) return FALSE;
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bss)")))
          return TRUE;
        gboolean mainFrame = FALSE;
        const char* origin = nullptr;
        const char* body = nullptr;
        g_variant_get(parameters, "(b&s&s)", &mainFrame, &origin, &body);
        self->client_.scriptMessageReceived(ScriptMessage{
            .mainFrame = mainFrame != FALSE,
            .origin = origin,
            .bodyJson = body,
            .webView = self->weak_from_this(),
        });
        return TRUE;
      }),
      raw);
  g_signal_connect(widget, "load-changed",
                   asCallback(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* self = static_cast<WebKitPageView*>(data);
                     // A failed load of the extension is silent in WebKit; say it once.
                     if (!self->extensionReady_ && !self->extensionMissingLogged_) {
                       self->extensionMissingLogged_ = true;
                       self->log_.write(kExtensionMissingLine);
                     }
                     self->client_.navigationFinished(self->shared_from_this());
                   }),
                   raw);
  g_signal_connect(
      widget, "web-process-terminated",
      asCallback(+[](WebKitWebView* widget, WebKitWebProcessTerminationReason reason,
                     gpointer data) {
        auto* self = static_cast<WebKitPageView*>(data);
        // Ended on purpose, as the program ends: no new process for the page.
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        // The next web process loads the extension anew and says so again.
        self->extensionReady_ = false;
        if (self->delegate_ == nullptr) return;
        self->delegate_->webProcessTerminated(self->shared_from_this());
        webkit_web_view_reload(widget);
      }),
      raw);
  if (configuration.delegate != nullptr) view->connectDelegate();

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(widget), configuration.url.c_str());
  std::erase_if(views_, [](const auto& known) { return known.expired(); });
  views_.push_back(view);
  return view;
}

void WebKitEnvironment::endWebProcesses() {
  for (const auto& known : views_)
    if (auto view = known.lock())
      webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view->widget()));
  views_.clear();
}

void WebKitEnvironment::watchDownload(WebKitDownload* download) {
  WebKitWebView* widget = webkit_download_get_web_view(download);
  auto* page = widget != nullptr
                   ? static_cast<WebKitPageView*>(g_object_get_data(G_OBJECT(widget), kPageViewKey))
                   : nullptr;
  // A view without a delegate keeps the engine's own handling.
  if (page == nullptr || page->delegate_ == nullptr) return;

  struct Watch {
    WebViewDelegate* delegate;
    DownloadId id;
    std::weak_ptr<WebKitPageView> view;
    bool failed = false;
  };
  // The download holds the watch and hands it back when it goes.
  auto* watch =
      std::make_unique<Watch>(Watch{page->delegate_, nextDownload_++, page->weak_from_this()})
          .release();
  g_object_set_data_full(
      G_OBJECT(download), "vesmiro-download", watch,
      +[](gpointer data) { std::unique_ptr<Watch> gone(static_cast<Watch*>(data)); });
  g_signal_connect(download, "decide-destination",
                   asCallback(+[](WebKitDownload* download, gchar* suggested, gpointer data) {
                     auto* watch = static_cast<Watch*>(data);
                     auto path = watch->delegate->downloadDestination(
                         watch->id, suggested != nullptr ? suggested : "");
                     if (path.empty())
                       webkit_download_cancel(download);
                     else
                       webkit_download_set_destination(download, path.c_str());
                     return TRUE;
                   }),
                   watch);
  g_signal_connect(download, "failed", asCallback(+[](WebKitDownload*, GError*, gpointer data) {
                     auto* watch = static_cast<Watch*>(data);
                     watch->failed = true;
                     watch->delegate->downloadFailed(watch->id);
                   }),
                   watch);
  g_signal_connect(download, "finished", asCallback(+[](WebKitDownload* download, gpointer data) {
                     auto* watch = static_cast<Watch*>(data);
                     // The engine reports a failed download finished as well.
                     if (watch->failed) return;
                     std::weak_ptr<WebView> view;
                     if (webkit_download_get_web_view(download) != nullptr) view = watch->view;
                     watch->delegate->downloadFinished(watch->id, std::move(view));
                   }),
                   watch);
}

void WebKitEnvironment::clearCaches(std::function<void()> done) {
  ensureSession();
  webkit_website_data_manager_clear(
      webkit_network_session_get_website_data_manager(session_.get()),
      static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_DISK_CACHE |
                                          WEBKIT_WEBSITE_DATA_MEMORY_CACHE),
      0, nullptr,
      +[](GObject* manager, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result,
                                                 nullptr);
        (*done)();
      },
      std::make_unique<std::function<void()>>(std::move(done)).release());
}

}  // namespace vesmiro::platform::linux_backend

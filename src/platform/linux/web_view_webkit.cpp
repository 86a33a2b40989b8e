#include "platform/linux/web_view_webkit.h"

#include <webkit/webkit.h>

#include <system_error>

namespace vesmiro::platform::linux_backend {

namespace {

// The messages the web-process extension sends; the names are shared with its source.
constexpr const char* kScriptMessageName = "vesmiro-script-message";
constexpr const char* kExtensionReadyName = "vesmiro-extension-ready";
constexpr const char* kExtensionFileName = "libvesmiro-web-process-extension.so";

constexpr const char* kExtensionMissingLine =
    "Vesmiro: Die Erweiterung des Webprozesses wurde nicht geladen; Nachrichten der Seite "
    "werden nicht angenommen.";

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

WebKitPageView::WebKitPageView(GtkWidget* widget, WebViewClient& client, SystemLog& log)
    : widget_(widget), client_(client), log_(log) {}

WebKitPageView::~WebKitPageView() {
  g_signal_handlers_disconnect_by_data(widget_, this);
  g_object_unref(widget_);
}

void WebKitPageView::evaluateScript(const std::string& script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget_), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

bool WebKitPageView::isLoading() const {
  return webkit_web_view_is_loading(WEBKIT_WEB_VIEW(widget_));
}

void WebKitPageView::callAsyncFunction(const std::string& body, const FunctionArguments& arguments,
                                       FunctionDone done) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : arguments)
    g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(value.c_str()));
  // The pending call keeps the widget alive, so the answer always finds its view.
  auto* pending = new FunctionDone(std::move(done));
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(widget_), body.data(), static_cast<gssize>(body.size()),
      g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<FunctionDone> done(static_cast<FunctionDone*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (value == nullptr) {
          std::string description = error != nullptr ? error->message : "unbekannter Fehler";
          g_clear_error(&error);
          (*done)(support::fail(std::move(description)));
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        std::string text = json != nullptr ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(std::move(text));
      },
      pending);
}

WebKitEnvironment::WebKitEnvironment(WebKitFolders folders, SystemLog& log)
    : folders_(std::move(folders)), log_(log) {}

WebKitEnvironment::~WebKitEnvironment() {
  if (session_ != nullptr) g_object_unref(session_);
  if (context_ != nullptr) g_object_unref(context_);
}

void WebKitEnvironment::ensureSession() {
  if (context_ != nullptr) return;
  context_ = webkit_web_context_new();
  // Without this the web process's sandbox cannot see a folder outside /usr and the extension
  // is silently not loaded.
  webkit_web_context_add_path_to_sandbox(context_, folders_.extension.c_str(), TRUE);
  g_signal_connect(context_, "initialize-web-process-extensions",
                   G_CALLBACK(+[](WebKitWebContext* context, gpointer self) {
                     auto* environment = static_cast<WebKitEnvironment*>(self);
                     webkit_web_context_set_web_process_extensions_directory(
                         context, environment->folders_.extension.c_str());
                   }),
                   this);

  std::error_code error;
  std::filesystem::create_directories(folders_.data, error);
  std::filesystem::create_directories(folders_.cache, error);
  session_ = webkit_network_session_new(folders_.data.c_str(), folders_.cache.c_str());
  // The network session keeps cookies in memory unless told where to store them.
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session_),
                                               (folders_.data / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

std::shared_ptr<WebView> WebKitEnvironment::makeWebView(const WebViewConfiguration& configuration,
                                                        WebViewClient& client) {
  ensureSession();
  WebKitSettings* settings = webkit_settings_new();
  // Audio may start from script: test signals play without a click.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (!configuration.applicationNameForUserAgent.empty()) {
    std::string userAgent = webkit_settings_get_user_agent(settings);
    userAgent += ' ';
    userAgent += configuration.applicationNameForUserAgent;
    webkit_settings_set_user_agent(settings, userAgent.c_str());
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& source : configuration.userScripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "network-session", session_, "settings", settings,
                                              "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_ref_sink(widget);
  // Transparent until the page paints, so the window colour shows instead of a white flash.
  GdkRGBA clear{0.0f, 0.0f, 0.0f, 0.0f};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(widget), &clear);
  gtk_widget_set_hexpand(widget, TRUE);
  gtk_widget_set_vexpand(widget, TRUE);

  std::shared_ptr<WebKitPageView> view(new WebKitPageView(widget, client, log_));
  auto* raw = view.get();
  g_signal_connect(
      widget, "user-message-received",
      G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer data) -> gboolean {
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
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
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
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        // The next web process loads the extension anew and says so again.
        static_cast<WebKitPageView*>(data)->extensionReady_ = false;
      }),
      raw);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(widget), configuration.url.c_str());
  return view;
}

void WebKitEnvironment::clearCaches(std::function<void()> done) {
  ensureSession();
  auto* pending = new std::function<void()>(std::move(done));
  webkit_website_data_manager_clear(
      webkit_network_session_get_website_data_manager(session_),
      static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_DISK_CACHE |
                                          WEBKIT_WEBSITE_DATA_MEMORY_CACHE),
      0, nullptr,
      +[](GObject* manager, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result,
                                                 nullptr);
        (*done)();
      },
      pending);
}

}  // namespace vesmiro::platform::linux_backend

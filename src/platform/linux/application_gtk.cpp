#include "platform/linux/application_gtk.h"

#include "platform/linux/web_view_webkit.h"

#include <gtk/gtk.h>
#include <pango/pango.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

namespace vesmiro::platform::linux_backend {

namespace {

constexpr int kDefaultWidth = 1100;
constexpr int kDefaultHeight = 760;
constexpr int kSpinnerSize = 32;
constexpr int kFailureSpacing = 16;
constexpr int kFailurePadding = 16;
constexpr int kFailureTextMaxWidth = 460;
// Started by the desktop only to answer a search, the program ends this long after the last
// request, unless a window came up meanwhile.
constexpr guint kServiceInactivityMs = 10000;

// The window colour (sRGB 0.039 / 0.102 / 0.125) fills the title bar too, so the header bar
// carries it as well and shows no border or shadow of its own.
constexpr const char* kStyleSheet = R"css(
window.vesmiro,
window.vesmiro headerbar {
  background-color: rgb(3.9%, 10.2%, 12.5%);
  background-image: none;
  color: white;
  box-shadow: none;
  border-color: rgb(3.9%, 10.2%, 12.5%);
}
window.vesmiro .vesmiro-spinner,
window.vesmiro .vesmiro-failure-text {
  color: white;
}
)css";

bool sessionBusAvailable() {
  g_autoptr(GError) error = nullptr;
  return static_cast<bool>(
      GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)));
}

// GtkLabel caps a wrapped label's width in characters, not pixels; convert the pixel limit
// with the same per-character width that the label uses for that conversion.
int maxCharsForWidth(GtkWidget* label, int pixels) {
  PangoContext* context = gtk_widget_get_pango_context(label);
  std::unique_ptr<PangoFontMetrics, decltype(&pango_font_metrics_unref)> metrics(
      pango_context_get_metrics(context, nullptr, nullptr), pango_font_metrics_unref);
  int charWidth = std::max(pango_font_metrics_get_approximate_char_width(metrics.get()),
                           pango_font_metrics_get_approximate_digit_width(metrics.get()));
  int charPixels = PANGO_PIXELS_CEIL(charWidth);
  return charPixels > 0 ? std::max(1, pixels / charPixels) : 50;
}

}  // namespace

GtkDesktopApplication::GtkDesktopApplication(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)) {
  // On X11 the window's WM_CLASS comes from the program name; naming it after the application
  // id lets desktops match the window to de.kolvane.vesmiro.desktop, as on Wayland.
  g_set_prgname(kApplicationId);
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                              G_APPLICATION_HANDLES_COMMAND_LINE);
  // Without a session bus GApplication cannot be unique and would only warn; run as a plain
  // single-process application then (CI under xvfb-run has no bus).
  if (!sessionBusAvailable())
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  application_ = GObjectRef<GtkApplication>::adopt(gtk_application_new(kApplicationId, flags));
  g_signal_connect(application_.get(), "startup", G_CALLBACK(onStartup), this);
  g_signal_connect(application_.get(), "activate", G_CALLBACK(onActivate), this);
  g_signal_connect(application_.get(), "command-line", G_CALLBACK(onCommandLine), this);
  g_signal_connect(application_.get(), "open", G_CALLBACK(onOpen), this);
}

GtkDesktopApplication::~GtkDesktopApplication() {
  g_signal_handlers_disconnect_by_data(application_.get(), this);
}

GApplication* GtkDesktopApplication::gApplication() const {
  return G_APPLICATION(application_.get());
}

int GtkDesktopApplication::run(ApplicationDelegate& delegate) {
  delegate_ = &delegate;
  std::vector<char*> argv;
  argv.reserve(arguments_.size() + 1);
  for (auto& argument : arguments_) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int status = g_application_run(gApplication(), static_cast<int>(arguments_.size()), argv.data());
  delegate_ = nullptr;
  return status;
}

void GtkDesktopApplication::quit() { g_application_quit(gApplication()); }

void GtkDesktopApplication::showContent(const WindowContent& content) {
  content_ = content;
  if (window_ != nullptr) applyContent();
}

void GtkDesktopApplication::onStartup(GApplication* application, void*) {
  if ((g_application_get_flags(application) & G_APPLICATION_IS_SERVICE) != 0)
    g_application_set_inactivity_timeout(application, kServiceInactivityMs);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  auto provider = GObjectRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), kStyleSheet, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                             GTK_STYLE_PROVIDER(provider.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void GtkDesktopApplication::onActivate(GApplication*, void* self) {
  static_cast<GtkDesktopApplication*>(self)->presentWindow();
}

int GtkDesktopApplication::onCommandLine(GApplication* application,
                                         GApplicationCommandLine* commandLine, void* data) {
  auto* self = static_cast<GtkDesktopApplication*>(data);
  gint count = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(commandLine, &count);
  std::vector<std::string> arguments;
  for (gint index = 1; index < count; ++index) arguments.emplace_back(argv[index]);

  auto kind = self->commandLineHandler_ != nullptr ? self->commandLineHandler_->classify(arguments)
                                                   : CommandLineHandler::Kind::notACommand;
  if (kind == CommandLineHandler::Kind::notACommand) {
    // Links, as before commands existed: each argument is opened, no argument presents the
    // window.
    if (arguments.empty()) {
      g_application_activate(application);
    } else {
      std::vector<GObjectRef<GFile>> files;
      std::vector<GFile*> opened;
      for (gint index = 1; index < count; ++index) {
        files.push_back(GObjectRef<GFile>::adopt(
            g_application_command_line_create_file_for_arg(commandLine, argv[index])));
        opened.push_back(files.back().get());
      }
      g_application_open(application, opened.data(), static_cast<gint>(opened.size()), "");
    }
    return 0;
  }

  if (kind == CommandLineHandler::Kind::withWindow) self->presentWindow();
  const gchar* cwd = g_application_command_line_get_cwd(commandLine);
  // The launch that gave the command waits until this reference goes, so the answer takes it
  // out of the shared holder and drops it when done; the hold keeps a program that runs only
  // for this command alive until it has answered.
  auto held = std::make_shared<GObjectRef<GApplicationCommandLine>>(
      GObjectRef<GApplicationCommandLine>::retain(commandLine));
  g_application_hold(application);
  auto answered = std::make_shared<std::optional<int>>();
  self->commandLineHandler_->run(
      arguments, cwd != nullptr ? std::filesystem::path(cwd) : std::filesystem::path(),
      [application, held, answered](CommandOutcome outcome) {
        auto commandLine = std::move(*held);
        if (!commandLine) return;
        if (!outcome.output.empty())
          g_application_command_line_print(commandLine.get(), "%s", outcome.output.c_str());
        if (!outcome.errorOutput.empty())
          g_application_command_line_printerr(commandLine.get(), "%s", outcome.errorOutput.c_str());
        g_application_command_line_set_exit_status(commandLine.get(), outcome.exitStatus);
        *answered = outcome.exitStatus;
        commandLine.reset();
        g_application_release(application);
      });
  // A command answered at once in the program's own launch ends the program with its status.
  return answered->value_or(0);
}

void GtkDesktopApplication::onOpen(GApplication*, GFile** files, gint count, const gchar*,
                                   void* self) {
  auto* app = static_cast<GtkDesktopApplication*>(self);
  // A link may be what launched the program, so the window comes up first.
  app->presentWindow();
  for (gint index = 0; index < count; ++index) {
    g_autofree gchar* uri = g_file_get_uri(files[index]);
    if (uri != nullptr && app->delegate_ != nullptr) app->delegate_->openURL(uri);
  }
}

void GtkDesktopApplication::onWindowMapped(GtkWidget*, void* self) {
  auto* app = static_cast<GtkDesktopApplication*>(self);
  if (app->contentShown_) return;
  app->contentShown_ = true;
  if (app->delegate_ != nullptr) app->delegate_->contentFirstShown();
}

void GtkDesktopApplication::onWindowDestroyed(GtkWidget*, void* self) {
  auto* app = static_cast<GtkDesktopApplication*>(self);
  app->window_ = app->stack_ = app->spinner_ = app->failureText_ = app->pageSlot_ = nullptr;
  app->webView_ = nullptr;
  app->webViewHandle_.reset();
  app->webViewURL_.clear();
}

void GtkDesktopApplication::onRetryClicked(GtkButton*, void* self) {
  auto* app = static_cast<GtkDesktopApplication*>(self);
  if (app->delegate_ != nullptr) app->delegate_->retryRequested();
}

void GtkDesktopApplication::presentWindow() {
  if (window_ == nullptr) buildWindow();
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkDesktopApplication::buildWindow() {
  window_ = gtk_application_window_new(application_.get());
  gtk_widget_add_css_class(window_, "vesmiro");
  gtk_window_set_title(GTK_WINDOW(window_), "Vesmiro");
  gtk_window_set_default_size(GTK_WINDOW(window_), kDefaultWidth, kDefaultHeight);
  gtk_window_set_titlebar(GTK_WINDOW(window_), gtk_header_bar_new());
  // The window is the only one; forget it when it goes so a later activation makes a new one.
  g_signal_connect(window_, "destroy", G_CALLBACK(onWindowDestroyed), this);

  stack_ = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(stack_), GTK_STACK_TRANSITION_TYPE_NONE);

  spinner_ = gtk_spinner_new();
  gtk_widget_add_css_class(spinner_, "vesmiro-spinner");
  gtk_widget_set_size_request(spinner_, kSpinnerSize, kSpinnerSize);
  gtk_widget_set_halign(spinner_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(spinner_, GTK_ALIGN_CENTER);
  gtk_stack_add_named(GTK_STACK(stack_), spinner_, "waiting");

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, kFailureSpacing);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(column, kFailurePadding);
  gtk_widget_set_margin_bottom(column, kFailurePadding);
  gtk_widget_set_margin_start(column, kFailurePadding);
  gtk_widget_set_margin_end(column, kFailurePadding);
  failureText_ = gtk_label_new(nullptr);
  gtk_widget_add_css_class(failureText_, "vesmiro-failure-text");
  gtk_label_set_wrap(GTK_LABEL(failureText_), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(failureText_), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(failureText_), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(failureText_),
                                maxCharsForWidth(failureText_, kFailureTextMaxWidth));
  gtk_box_append(GTK_BOX(column), failureText_);
  GtkWidget* retry = gtk_button_new_with_label("Erneut versuchen");
  gtk_widget_add_css_class(retry, "suggested-action");
  gtk_widget_set_halign(retry, GTK_ALIGN_CENTER);
  g_signal_connect(retry, "clicked", G_CALLBACK(onRetryClicked), this);
  gtk_box_append(GTK_BOX(column), retry);
  gtk_stack_add_named(GTK_STACK(stack_), column, "failure");

  pageSlot_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_stack_add_named(GTK_STACK(stack_), pageSlot_, "page");

  gtk_window_set_child(GTK_WINDOW(window_), stack_);
  g_signal_connect(window_, "map", G_CALLBACK(onWindowMapped), this);
  applyContent();
}

void GtkDesktopApplication::applyContent() {
  if (const auto* page = std::get_if<WindowPage>(&content_)) {
    // The same URL again (a silent rebind on the same port) keeps the page and its state.
    if (webView_ == nullptr || webViewURL_ != page->url) {
      removeWebView();
      if (delegate_ == nullptr) return;
      webViewHandle_ = delegate_->makeWebView(page->url);
      auto* view = dynamic_cast<WebKitPageView*>(webViewHandle_.get());
      if (view == nullptr) return;
      webView_ = view->widget();
      webViewURL_ = page->url;
      gtk_box_append(GTK_BOX(pageSlot_), webView_);
    }
    gtk_spinner_stop(GTK_SPINNER(spinner_));
    gtk_stack_set_visible_child_name(GTK_STACK(stack_), "page");
    return;
  }
  removeWebView();
  if (const auto* failure = std::get_if<WindowFailure>(&content_)) {
    gtk_label_set_text(GTK_LABEL(failureText_), failure->text.c_str());
    gtk_spinner_stop(GTK_SPINNER(spinner_));
    gtk_stack_set_visible_child_name(GTK_STACK(stack_), "failure");
  } else {
    gtk_spinner_start(GTK_SPINNER(spinner_));
    gtk_stack_set_visible_child_name(GTK_STACK(stack_), "waiting");
  }
}

void GtkDesktopApplication::removeWebView() {
  if (webView_ == nullptr) return;
  gtk_box_remove(GTK_BOX(pageSlot_), webView_);
  webView_ = nullptr;
  webViewHandle_.reset();  // the last strong reference: the view goes
  webViewURL_.clear();
}

}  // namespace vesmiro::platform::linux_backend

#include "platform/linux/dialogs_gtk.h"

#include "platform/linux/web_view_webkit.h"

#include <gtk/gtk.h>

namespace vesmiro::platform::linux_backend {

namespace {

GtkWindow* windowOf(WebView* webView) {
  auto* page = dynamic_cast<WebKitPageView*>(webView);
  if (page == nullptr) return nullptr;
  GtkRoot* root = gtk_widget_get_root(page->widget());
  return root != nullptr && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

}  // namespace

void GtkDialogs::runAlert(WebView* webView, Alert alert,
                          std::function<void(std::size_t button)> answered) {
  GtkWindow* parent = windowOf(webView);
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", alert.message.c_str());
  for (std::size_t i = 0; i < alert.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(), static_cast<int>(i));
  if (!alert.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);

  struct Pending {
    std::function<void(std::size_t)> answered;
    std::size_t closeAnswer;
  };
  // Closing the dialog without a button counts as the last button, the one that cancels.
  auto* pending =
      new Pending{std::move(answered), alert.buttons.empty() ? 0 : alert.buttons.size() - 1};
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                     gtk_window_destroy(GTK_WINDOW(dialog));
                     pending->answered(response >= 0 ? static_cast<std::size_t>(response)
                                                     : pending->closeAnswer);
                   }),
                   pending);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace vesmiro::platform::linux_backend

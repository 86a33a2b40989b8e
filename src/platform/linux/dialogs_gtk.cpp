/*
 * Shows alerts, prompts and file choosers without blocking: each call puts a modal dialog on
 * screen and returns, and the answer arrives later through the callback. Because the call is over
 * by then, the callback and whatever else the answer needs live in a heap object that the response
 * handler receives as its data pointer and takes back into a unique_ptr. Both panels share
 * runFileChooser and differ in the action, the labels and how the selection is passed on.
 */
#include "platform/linux/dialogs_gtk.h"

#include "platform/linux/gobject_ref.h"
#include "platform/linux/web_view_webkit.h"

#include <gtk/gtk.h>

#include <memory>

namespace vesmiro::platform::linux_backend {

namespace {

// The text field of a prompt, in pixels.
constexpr int kPromptFieldWidth = 280;
constexpr int kPromptFieldHeight = 24;

// Yields null for a view of another kind or a page that is not in a window; the dialog then opens
// without a parent.
GtkWindow* windowOf(WebView* webView) {
  auto* page = dynamic_cast<WebKitPageView*>(webView);
  if (page == nullptr) return nullptr;
  GtkRoot* root = gtk_widget_get_root(page->widget());
  return root != nullptr && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// The window the user works in, for dialogs that belong to the application rather than to
// one window.
GtkWindow* activeWindow() {
  GApplication* application = g_application_get_default();
  if (application == nullptr || !GTK_IS_APPLICATION(application)) return nullptr;
  return gtk_application_get_active_window(GTK_APPLICATION(application));
}

std::optional<std::filesystem::path> pathOf(GFile* file) {
  if (file == nullptr) return std::nullopt;
  // GIO returns a newly allocated string, which g_autofree releases, or null for a file without a
  // local path.
  g_autofree char* path = g_file_get_path(file);
  if (path == nullptr) return std::nullopt;
  return std::filesystem::path(path);
}

using Chosen = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;

// A file chooser on screen: the response handler holds the chooser's only reference and the
// answer, and both go once it has answered.
struct PendingChooser {
  // GTK does not own a native dialog the way it owns its toplevel windows, so without this
  // reference the chooser would vanish as soon as runFileChooser returned.
  GObjectRef<GtkFileChooserNative> chooser;
  Chosen chosen;
};

std::vector<std::filesystem::path> chosenPaths(GtkFileChooser* chooser) {
  std::vector<std::filesystem::path> paths;
  // The list comes with a reference for the caller, as does each item taken from it below, so both
  // are adopted rather than retained.
  auto list = GObjectRef<GListModel>::adopt(gtk_file_chooser_get_files(chooser));
  for (guint i = 0; i < g_list_model_get_n_items(list.get()); ++i) {
    auto file = GObjectRef<GFile>::adopt(static_cast<GFile*>(g_list_model_get_item(list.get(), i)));
    // Files without a local path are left out, so an accepted selection can still come back empty.
    if (auto path = pathOf(file.get())) paths.push_back(std::move(*path));
  }
  return paths;
}

// Shows a native file chooser and hands its selection, or none, to `chosen`.
void runFileChooser(GtkWindow* parent, GtkFileChooserAction action, const char* title,
                    const char* accept, bool multiple, const std::string* name, Chosen chosen) {
  auto pending = std::make_unique<PendingChooser>(
      PendingChooser{GObjectRef<GtkFileChooserNative>::adopt(
                         gtk_file_chooser_native_new(title, parent, action, accept, "Abbrechen")),
                     std::move(chosen)});
  GtkFileChooserNative* chooser = pending->chooser.get();
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple ? TRUE : FALSE);
  // Only the save panel passes a name; GTK allows a current name only for a chooser that saves.
  if (name != nullptr) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name->c_str());
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     // Takes back what release() gave away at the connect, so the pending state is
                     // freed on each way out of the handler.
                     std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
                     // Stays nullopt unless the user accepted, which keeps a cancelled chooser
                     // apart from an accepted one.
                     std::optional<std::vector<std::filesystem::path>> files;
                     if (response == GTK_RESPONSE_ACCEPT)
                       files = chosenPaths(GTK_FILE_CHOOSER(dialog));
                     // The callback is moved out first because the reset destroys the struct that
                     // holds it. The chooser's reference is thus gone before the callback runs,
                     // which may itself open another dialog.
                     auto chosen = std::move(pending->chosen);
                     pending.reset();
                     chosen(std::move(files));
                   }),
                   pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void GtkDialogs::runAlert(WebView* webView, Alert alert,
                          std::function<void(std::size_t button)> answered) {
  GtkWindow* parent = windowOf(webView);
  // The message goes in as an argument to "%s", so a percent sign in it is shown and not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", alert.message.c_str());
  // The button's index doubles as its response id. GTK's own responses are negative, so the two
  // cannot collide.
  for (std::size_t i = 0; i < alert.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(), static_cast<int>(i));
  if (!alert.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);

  struct Pending {
    std::function<void(std::size_t)> answered;
    std::size_t closeAnswer;
  };
  // Closing the dialog without a button counts as the last button, the one that cancels.
  auto pending = std::make_unique<Pending>(
      Pending{std::move(answered), alert.buttons.empty() ? 0 : alert.buttons.size() - 1});
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                     // The answer lives in pending and not in the dialog, so the window can go
                     // before the callback runs.
                     gtk_window_destroy(GTK_WINDOW(dialog));
                     // With three buttons, the third answers 2. Closing the window sends a
                     // negative response, and closeAnswer, 3 - 1 = 2, gives the same result.
                     pending->answered(response >= 0 ? static_cast<std::size_t>(response)
                                                     : pending->closeAnswer);
                   }),
                   pending.release());
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkDialogs::runPrompt(Prompt prompt,
                           std::function<void(std::optional<std::string> text)> answered) {
  // A prompt arrives without a web view, so the application's active window serves as its parent.
  GtkWidget* dialog = gtk_message_dialog_new(activeWindow(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", prompt.message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Abbrechen", GTK_RESPONSE_CANCEL);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* entry = gtk_entry_new();
  gtk_editable_set_text(GTK_EDITABLE(entry), prompt.defaultText.c_str());
  // Enter in the field triggers the default response set above, the same as a click on OK.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_widget_set_size_request(entry, kPromptFieldWidth, kPromptFieldHeight);
  gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry);

  using Answered = std::function<void(std::optional<std::string>)>;
  // The entry is a plain pointer: the dialog owns the widget, and it is valid until the dialog is
  // destroyed.
  struct Pending {
    Answered answered;
    GtkWidget* entry;
  };
  auto pending = std::make_unique<Pending>(Pending{std::move(answered), entry});
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                     std::optional<std::string> text;
                     // The text belongs to the entry, so it must be copied before the dialog is
                     // destroyed. OK on an empty field gives an empty string, while cancelling
                     // gives nullopt.
                     if (response == GTK_RESPONSE_OK)
                       text = gtk_editable_get_text(GTK_EDITABLE(pending->entry));
                     gtk_window_destroy(GTK_WINDOW(dialog));
                     pending->answered(std::move(text));
                   }),
                   pending.release());
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkDialogs::runSavePanel(WebView* webView, std::string suggestedName,
                              std::function<void(std::optional<std::filesystem::path>)> chosen) {
  // The name is passed by address, which is enough because runFileChooser uses it before it
  // returns and the response handler does not touch it.
  runFileChooser(
      windowOf(webView), GTK_FILE_CHOOSER_ACTION_SAVE, "Speichern", "Speichern", false,
      &suggestedName,
      [chosen = std::move(chosen)](std::optional<std::vector<std::filesystem::path>> files) {
        // A selection with no local path counts as a cancelled panel, which also keeps front() off
        // an empty vector.
        if (!files || files->empty()) return chosen(std::nullopt);
        chosen(files->front());
      });
}

void GtkDialogs::runOpenPanel(
    WebView* webView, OpenPanel panel,
    std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen) {
  // GTK's chooser picks either files or folders; a page that allows folders gets the folder
  // chooser.
  runFileChooser(
      windowOf(webView),
      panel.directories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "\u00D6ffnen", "\u00D6ffnen", panel.multiple, nullptr, std::move(chosen));
}

}  // namespace vesmiro::platform::linux_backend

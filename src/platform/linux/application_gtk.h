#pragma once

#include "platform/application.h"
#include "platform/linux/gobject_ref.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GApplication GApplication;
typedef struct _GApplicationCommandLine GApplicationCommandLine;
typedef struct _GFile GFile;
typedef struct _GtkApplication GtkApplication;
typedef struct _GtkButton GtkButton;
typedef struct _GtkWidget GtkWidget;

namespace vesmiro::platform::linux_backend {

inline constexpr const char* kApplicationId = "de.kolvane.vesmiro";

// The application and its one window on GtkApplication. A second launch (with a session bus)
// or activation presents the existing window; "vesmiroapp:" links given on the command line or
// forwarded by the desktop arrive as "open" and go to the delegate one by one. Commands on the
// command line ("intent …", "rooms …") go to the command-line handler of the running instance,
// and their output and exit status come back to the launch that gave them.
class GtkDesktopApplication final : public Application {
 public:
  // `arguments` are the process arguments, argv[0] first, without the program's own options.
  explicit GtkDesktopApplication(std::vector<std::string> arguments);
  ~GtkDesktopApplication() override;

  GtkDesktopApplication(const GtkDesktopApplication&) = delete;
  GtkDesktopApplication& operator=(const GtkDesktopApplication&) = delete;

  int run(ApplicationDelegate& delegate) override;
  void showContent(const WindowContent& content) override;
  void quit() override;

  // The GLib application, for the desktop services that act through it (notifications).
  [[nodiscard]] GApplication* gApplication() const;

  // Set before `run`; without one every argument is taken as a link.
  void setCommandLineHandler(CommandLineHandler* handler) { commandLineHandler_ = handler; }

 private:
  // Signal handlers; `self` is the application object.
  static void onStartup(GApplication* application, void* self);
  static void onActivate(GApplication* application, void* self);
  static int onCommandLine(GApplication* application, GApplicationCommandLine* commandLine,
                           void* self);
  static void onOpen(GApplication* application, GFile** files, int count, const char* hint,
                     void* self);
  static void onWindowMapped(GtkWidget* window, void* self);
  static void onWindowDestroyed(GtkWidget* window, void* self);
  static void onRetryClicked(GtkButton* button, void* self);

  void presentWindow();
  void buildWindow();
  void applyContent();
  void removeWebView();

  std::vector<std::string> arguments_;
  GObjectRef<GtkApplication> application_;
  ApplicationDelegate* delegate_ = nullptr;
  CommandLineHandler* commandLineHandler_ = nullptr;
  WindowContent content_ = WindowWaiting{};

  // The window and the widgets of its three screens; owned by the window once it exists.
  GtkWidget* window_ = nullptr;
  GtkWidget* stack_ = nullptr;
  GtkWidget* spinner_ = nullptr;
  GtkWidget* failureText_ = nullptr;
  GtkWidget* pageSlot_ = nullptr;
  GtkWidget* webView_ = nullptr;
  std::shared_ptr<WebView> webViewHandle_;
  std::string webViewURL_;
  bool contentShown_ = false;
};

}  // namespace vesmiro::platform::linux_backend

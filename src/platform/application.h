#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vesmiro::platform {

class WebView;

// What the one window shows. The window stacks its content centred over the background colour.
struct WindowWaiting {};  // a white spinner
struct WindowFailure {
  std::string text;
};  // the text and the button "Erneut versuchen"
struct WindowPage {
  std::string url;
};  // the web view on that URL
using WindowContent = std::variant<WindowWaiting, WindowFailure, WindowPage>;

// What the application tells the program; every call comes on the main thread.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  // The window's content was shown for the first time.
  virtual void contentFirstShown() = 0;
  // The user pressed "Erneut versuchen".
  virtual void retryRequested() = 0;
  // The system asks the program to open a URL (a vesmiroapp:// link).
  virtual void openURL(const std::string& url) = 0;
  // The window needs the web view for `url`; answers it configured and loading. The window
  // keeps it for as long as it shows the page.
  [[nodiscard]] virtual std::shared_ptr<WebView> makeWebView(const std::string& url) = 0;
};

// What a command given on the command line ended with: the exit status, what goes to standard
// output and what goes to standard error, each written by the launch that gave the command.
struct CommandOutcome {
  int exitStatus = 0;
  std::string output;
  std::string errorOutput;
};

// Commands that a launch of the program hands to the running instance (or runs itself when
// it is the first). Main thread only.
class CommandLineHandler {
 public:
  enum class Kind {
    notACommand,    // the arguments are links or nothing: the usual launch
    withoutWindow,  // runs without the window coming up
    withWindow,     // brings the window up first
  };
  virtual ~CommandLineHandler() = default;
  // `arguments` are those after the program's name.
  [[nodiscard]] virtual Kind classify(const std::vector<std::string>& arguments) const = 0;
  // Runs a command that `classify` recognised; relative paths are read from `workingFolder`,
  // the folder the launch was started in. `finished` runs once, on the main thread.
  virtual void run(const std::vector<std::string>& arguments,
                   const std::filesystem::path& workingFolder,
                   std::function<void(CommandOutcome)> finished) = 0;
};

// The application framework: the event loop and the one window.
class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop until the application quits; answers the exit status.
  virtual int run(ApplicationDelegate& delegate) = 0;
  // Shows `content` in the window (main thread).
  virtual void showContent(const WindowContent& content) = 0;
  // Ends the event loop normally; `run` then answers 0 (main thread).
  virtual void quit() = 0;
};

}  // namespace vesmiro::platform

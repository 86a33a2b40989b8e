#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::app {

// The options the program takes from its command line, read once at start and kept for the
// life of the process.
struct LaunchOptions {
  // "-diagnose": the window opens the diagnosis page instead of the application.
  bool diagnose = false;
  // "-diagnose-exit": the bridge ends the process once the page has reported its diagnosis.
  bool diagnoseExit = false;
  // "--web-root DIR" or "--web-root=DIR": serve the web application from DIR.
  std::optional<std::filesystem::path> webRoot;
};

inline constexpr std::string_view kDiagnoseArgument = "-diagnose";
inline constexpr std::string_view kDiagnoseExitArgument = "-diagnose-exit";
inline constexpr std::string_view kWebRootArgument = "--web-root";

// Reads the program's own options from `arguments` (argv[0] first) and removes them, so that
// the toolkit, which would read "-diagnose" as a cluster of short options, never sees them.
// An option counts only when one argument equals it exactly; everything else stays in order.
[[nodiscard]] LaunchOptions takeLaunchOptions(std::vector<std::string>& arguments);

}  // namespace vesmiro::app

#include "app/launch_options.h"

namespace vesmiro::app {

LaunchOptions takeLaunchOptions(std::vector<std::string>& arguments) {
  LaunchOptions options;
  if (arguments.empty()) return options;

  std::vector<std::string> rest;
  rest.reserve(arguments.size());
  rest.push_back(std::move(arguments.front()));  // the program's own name is never an option

  const std::string webRootPrefix = std::string(kWebRootArgument) + "=";
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    std::string& argument = arguments[index];
    if (argument == kDiagnoseArgument) {
      options.diagnose = true;
    } else if (argument == kDiagnoseExitArgument) {
      options.diagnoseExit = true;
    } else if (argument == kWebRootArgument) {
      // A trailing "--web-root" without a folder is dropped rather than handed on, because the
      // toolkit would stop at it as an unknown option and the program would not start at all.
      if (index + 1 < arguments.size()) {
        ++index;
        if (!arguments[index].empty()) options.webRoot = arguments[index];
      }
    } else if (argument.starts_with(webRootPrefix)) {
      std::string folder = argument.substr(webRootPrefix.size());
      if (!folder.empty()) options.webRoot = std::move(folder);
    } else {
      rest.push_back(std::move(argument));
    }
  }
  arguments = std::move(rest);
  return options;
}

}  // namespace vesmiro::app

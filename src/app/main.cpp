// The composition root: builds every object of the program once and hands each its
// dependencies, then runs the application until its window closes.

#include "app/launch_options.h"
#include "app/vesmiro_app.h"
#include "platform/linux/application_gtk.h"
#include "platform/linux/json_file_defaults.h"
#include "platform/linux/linux_bundle.h"
#include "platform/linux/main_queue_glib.h"
#include "platform/linux/syslog_system_log.h"
#include "server/local_server.h"
#include "support/worker_pool.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace vesmiro;

  std::vector<std::string> arguments(argv, argv + argc);
  app::LaunchOptions options = app::takeLaunchOptions(arguments);

  platform::linux_backend::SyslogSystemLog systemLog;
  platform::linux_backend::JsonFileDefaults defaults(
      platform::linux_backend::JsonFileDefaults::defaultFile(), systemLog);
  platform::linux_backend::LinuxBundle bundle(options.webRoot);
  platform::linux_backend::GLibMainQueue mainQueue;
  // The background queues; the start-up backup prune runs here once backups exist.
  support::WorkerPool workerPool;

  auto server = server::LocalServer::create(
      bundle.webRoot(),
      server::LocalServerDependencies{
          .mainQueue = mainQueue, .defaults = defaults, .pruneBackups = {}, .checkWebContent = {}});

  platform::linux_backend::GtkDesktopApplication application(std::move(arguments));
  app::VesmiroApp vesmiroApp(server, application, options);
  return application.run(vesmiroApp);
}

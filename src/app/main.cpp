// The composition root: builds every object of the program once and hands each its
// dependencies, then runs the application until its window closes.

#include "app/launch_options.h"
#include "app/vesmiro_app.h"
#include "app/web_app_view.h"
#include "app/web_content_stamp.h"
#include "backup/backup_store.h"
#include "bridge/diagnosis_output.h"
#include "bridge/event_delivery.h"
#include "bridge/page_state.h"
#include "bridge/scan_link.h"
#include "bridge/script_message_dispatch.h"
#include "platform/linux/application_gtk.h"
#include "platform/linux/audio_device_watcher_pulse.h"
#include "platform/linux/dialogs_gtk.h"
#include "platform/linux/json_file_defaults.h"
#include "platform/linux/local_network_linux.h"
#include "platform/linux/linux_bundle.h"
#include "platform/linux/main_queue_glib.h"
#include "platform/linux/syslog_system_log.h"
#include "platform/linux/web_view_webkit.h"
#include "platform/linux/xdg_folders.h"
#include "server/backup_routes.h"
#include "server/device_relay.h"
#include "server/handoff_routes.h"
#include "server/launch_key.h"
#include "server/local_server.h"
#include "support/worker_pool.h"
#include "transfer/serial_ports.h"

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
  // Declared before the worker pool, so a prune still running there ends before the store goes.
  backup::BackupStore backupStore(
      backup::BackupLocations{.applicationSupport = platform::linux_backend::dataHome() / "vesmiro",
                              .documents = platform::linux_backend::documentsFolder()},
      systemLog);
  // The background queues; the start-up backup prune runs here.
  support::WorkerPool workerPool;

  server::ApiHandlers apiHandlers;
  apiHandlers.backup = server::makeBackupRoutes(backupStore, systemLog);
  // The scan handoff and the device relay; both outlive the server, which calls them.
  server::HandoffStore handoffStore;
  server::HandoffRoutes handoffRoutes(handoffStore);
  platform::linux_backend::LinuxLocalNetworkAccess localNetwork;
  server::DeviceRelay deviceRelay(localNetwork);
  apiHandlers.createHandoff = [&handoffRoutes](const server::ConnectionPtr& connection,
                                               server::ApiRequest request) {
    handoffRoutes.create(connection, request);
  };
  apiHandlers.pollHandoff = [&handoffRoutes](const server::ConnectionPtr& connection,
                                             server::ApiRequest request) {
    handoffRoutes.poll(connection, request);
  };
  apiHandlers.deviceRelay = [&deviceRelay](const server::ConnectionPtr& connection,
                                           server::ApiRequest request) {
    deviceRelay.relay(connection, request);
  };

  // The page bridge: what the page's web view is told and what its messages reach.
  platform::linux_backend::WebKitEnvironment webKit(
      platform::linux_backend::WebKitFolders{
          .data = platform::linux_backend::dataHome() / "vesmiro" / "webkit",
          .cache = platform::linux_backend::cacheHome() / "vesmiro" / "webkit",
          .extension = platform::linux_backend::webProcessExtensionFolder(bundle.programPath())},
      systemLog);
  platform::linux_backend::GtkDesktopApplication application(std::move(arguments));
  platform::linux_backend::GtkDialogs dialogs;
  platform::linux_backend::PulseAudioDeviceWatcher audioDeviceWatcher(mainQueue, systemLog);
  bridge::PageState pageState;
  bridge::EventDelivery events(mainQueue, pageState, workerPool);
  bridge::DiagnosisOutput diagnosis(stdout, options.diagnoseExit, mainQueue,
                                    [&application] { application.quit(); });
  transfer::SerialPortList serialPorts(transfer::linuxSerialPortRules());
  bridge::ScriptMessageDispatch dispatch(pageState, events, diagnosis, mainQueue,
                                         bridge::PageServices{.serialPorts = &serialPorts});
  bridge::ScanLinkOffer scanLinks(pageState, dialogs, mainQueue);
  app::WebAppView webAppView(app::WebAppViewDependencies{
      .factory = webKit,
      .audioDevices = audioDeviceWatcher,
      .mainQueue = mainQueue,
      .pageState = pageState,
      .dispatch = dispatch,
      .scanLinks = scanLinks,
      // Linux has no update framework: without a feed the update driver does not run.
      .startUpdateDriver = {},
      .shortVersion = bundle.shortVersion(),
      .launchKey = server::launchKey(),
  });

  app::WebContentCheck webContentCheck(
      bundle.webRoot(), defaults, mainQueue,
      [&webKit](std::function<void()> done) { webKit.clearCaches(std::move(done)); });

  auto server = server::LocalServer::create(
      bundle.webRoot(),
      server::LocalServerDependencies{
          .mainQueue = mainQueue,
          .defaults = defaults,
          .pruneBackups =
              [&] { workerPool.post([&] { backupStore.pruneAll(backupStore.now()); }); },
          .checkWebContent =
              [&webContentCheck](std::function<void()> done) {
                webContentCheck.run(std::move(done));
              },
          .apiHandlers = apiHandlers,
          .lanRoutes = &handoffRoutes});
  // Called on the server's own queue, which stops before the server goes: a plain pointer is
  // safe there, where a locked weak one could end the server on its own queue.
  handoffRoutes.setLanListener([lan = server.get()](server::HandoffRoutes::PortWaiter waiter) {
    lan->whenLanListenerReady(std::move(waiter));
  });

  app::VesmiroApp vesmiroApp(server, application, webAppView, options,
                             app::OpenURLRouter({}, [&scanLinks](std::string_view url) {
                               return scanLinks.openURL(url);
                             }));
  return application.run(vesmiroApp);
}

// The composition root: builds every object of the program once and hands each its
// dependencies, then runs the application until its window closes.

#include "app/launch_options.h"
#include "app/page_coordinator.h"
#include "app/read_only_location.h"
#include "app/vesmiro_app.h"
#include "app/web_app_view.h"
#include "app/web_content_stamp.h"
#include "audio/device_access.h"
#include "audio/microphone_permission.h"
#include "audio/native_capture.h"
#include "backup/backup_store.h"
#include "bridge/bridge_capture_events.h"
#include "bridge/diagnosis_output.h"
#include "bridge/event_delivery.h"
#include "bridge/page_state.h"
#include "bridge/scan_link.h"
#include "bridge/script_message_dispatch.h"
#include "build_settings.h"
#include "platform/linux/application_gtk.h"
#include "platform/linux/audio_device_watcher_pulse.h"
#include "platform/linux/dialogs_gtk.h"
#include "platform/linux/defaults_json_file.h"
#include "platform/linux/bundle_linux.h"
#include "platform/linux/local_network_linux.h"
#include "platform/linux/main_queue_glib.h"
#include "platform/linux/notification_center_gio.h"
#include "platform/linux/preference_domains_plist.h"
#include "platform/linux/pulse_audio_sound_settings_glib.h"
#include "platform/linux/audio_engine_pulse.h"
#include "platform/linux/room_correction_pipewire.h"
#include "platform/linux/script_host_linux.h"
#include "platform/linux/search_index_gio.h"
#include "platform/linux/sound_file_sndfile.h"
#include "platform/linux/spotify_client_glib.h"
#include "platform/linux/system_log_syslog.h"
#include "platform/linux/web_view_webkit.h"
#include "platform/linux/widget_center_linux.h"
#include "platform/linux/workspace_glib.h"
#include "platform/linux/xdg_folders.h"
#include "server/backup_routes.h"
#include "server/device_relay.h"
#include "server/handoff_routes.h"
#include "server/launch_key.h"
#include "server/local_server.h"
#include "services/intent_command_line.h"
#include "services/intent_runner.h"
#include "services/notification_schedule.h"
#include "services/notifications.h"
#include "services/perform_in_page.h"
#include "services/room_correction_requests.h"
#include "services/room_query.h"
#include "services/rooms_summary_store.h"
#include "services/shortcut_link.h"
#include "services/updater.h"
#include "services/web_sign_in.h"
#include "support/worker_pool.h"
#include "transfer/ksd_serial.h"
#include "transfer/music_eq_service.h"
#include "transfer/serial_ports.h"
#include "transfer/spotify_eq_service.h"

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <glib-unix.h>

#include <csignal>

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
  // Audio measurement: the one capture engine on the sound server, its device access and the
  // microphone questions.
  platform::linux_backend::PulseAudioSystem audioSystem(
      mainQueue, std::nullopt, [] { return platform::linux_backend::openDesktopSoundSettings(); });
  audio::DeviceAccess audioDevices(audioSystem.devices());
  // The room correction for every program, on the same sound server.
  platform::linux_backend::PipeWireRoomCorrection roomCorrection(audioSystem.connection());
  services::RoomCorrectionRequests roomCorrectionRequests(roomCorrection);
  platform::linux_backend::SndfileSoundFiles soundFiles;
  bridge::BridgeCaptureEvents captureEvents(events);
  audio::MicrophonePermission microphonePermission(audioSystem.devices(), captureEvents);
  auto capture = audio::NativeCapture::create(audio::CaptureDependencies{
      .engines = audioSystem,
      .devices = audioDevices,
      .soundFiles = soundFiles,
      .events = captureEvents,
      .mainQueue = mainQueue,
      .runInBackground =
          [&workerPool](std::function<void()> work) { workerPool.post(std::move(work)); },
      .log = systemLog,
      .webRoot = bundle.webRoot(),
      .wallClock =
          [] {
            return std::chrono::duration<double>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
          },
      .roomCorrection = &roomCorrection});
  transfer::SerialPortList serialPorts(transfer::linuxSerialPortRules());
  transfer::KsdSerial ksdSerial(transfer::linuxSerialPortRules(), systemLog);
  // Linux has no update framework; the program's packages are updated by the system.
  services::Updater updater(services::UpdaterDependencies{
      .framework = nullptr,
      .feedURL = build::kUpdateFeedURL,
      .runsFromReadOnlyLocation = [&bundle] { return app::isRunningFromReadOnlyLocation(bundle); },
      .events = events,
      .output = stdout});
  // The music player's equalizer, by script and through its preference files.
  platform::linux_backend::LinuxScriptHost scriptHost;
  platform::linux_backend::GioWorkspace workspace;
  platform::linux_backend::PlistPreferenceDomains preferenceDomains(
      platform::linux_backend::PlistPreferenceDomains::defaultFolder());
  transfer::MusicPresets musicPresets(preferenceDomains);
  transfer::MusicEQ musicEq(scriptHost, workspace, musicPresets, systemLog);
  transfer::MusicEqService musicEqService(musicEq);
  // The streaming client's equalizer, through its preferences file and its local storage.
  platform::linux_backend::MprisSpotifyClient spotifyClient(
      platform::linux_backend::spotifyClientFolders(defaults));
  transfer::SpotifyEQ spotifyEq(spotifyClient, systemLog,
                                platform::linux_backend::spotifyOriginKeyPrefix(defaults));
  transfer::SpotifyEqService spotifyEqService(spotifyEq);
  // The rooms for the desktop: the stored summary, desktop search, the intents on the command
  // line and shortcut links, all of which reach the page through performInPage.
  services::PerformInPage performInPage(pageState, mainQueue);
  services::ShortcutLinkHandler shortcutLinks(performInPage, pageState, dialogs, systemLog);
  platform::linux_backend::GnomeSearchProvider searchProvider(
      [](const std::string& name, const std::string& term) {
        return services::roomNameContains(name, term);
      },
      [&shortcutLinks](const std::string& roomId) {
        g_application_activate(g_application_get_default());
        shortcutLinks.run(services::ShortcutLink{
            .action = "openRoom", .parameters = {{"id", roomId}, {"step", "overview"}}});
      },
      [](const std::vector<std::string>&) { g_application_activate(g_application_get_default()); });
  // Exported before the application takes its bus name; without a session bus there is no
  // desktop search and nothing to report.
  (void)searchProvider.exportOnSessionBus();
  platform::linux_backend::LinuxWidgetCenter widgetCenter;
  services::RoomsSummaryStore roomsSummary(defaults, widgetCenter, searchProvider, systemLog);
  // The stored rooms are searchable before the page has sent anything in this run, so a
  // search that starts the program finds them.
  roomsSummary.refreshConsumers();
  services::RoomQuery roomQuery([&roomsSummary] { return roomsSummary.load(); });
  services::IntentRunner intentRunner(
      performInPage, roomQuery, mainQueue,
      [&workerPool](std::function<void()> work) { workerPool.post(std::move(work)); });
  services::IntentCommandLine intentCommandLine(intentRunner, roomQuery, systemLog);
  application.setCommandLineHandler(&intentCommandLine);
  // Sign-in runs in the user's browser; its callback link comes back through the open-URL
  // routing below.
  services::WebSignIn webSignIn(services::WebSignInDependencies{
      .workspace = workspace, .dialogs = dialogs, .events = events, .authHost = build::kAuthHost});
  // Reminders: the desktop shows them, the program keeps them until their minute comes.
  platform::linux_backend::GioNotificationCenter notificationCenter(application.gApplication());
  services::NotificationSchedule notificationSchedule(
      platform::linux_backend::dataHome() / "vesmiro" / "erinnerungen.json", systemLog);
  services::Notifications notifications(
      services::NotificationsDependencies{.center = notificationCenter,
                                          .events = events,
                                          .performInPage = performInPage,
                                          .mainQueue = mainQueue,
                                          .schedule = notificationSchedule,
                                          .now = [] { return std::chrono::system_clock::now(); }});
  bridge::ScriptMessageDispatch dispatch(
      pageState, events, diagnosis, mainQueue,
      bridge::PageServices{.roomSummary = &roomsSummary,
                           .microphonePermission = &microphonePermission,
                           .updates = &updater,
                           .notifications = &notifications,
                           .webSignIn = &webSignIn,
                           .capture = capture.get(),
                           .inputLevels = &audioDevices,
                           .serialPorts = &serialPorts,
                           .serialExchange = &ksdSerial,
                           .spotifyEq = &spotifyEqService,
                           .musicEq = &musicEqService,
                           .audioDevices = &audioDevices,
                           .roomCorrection = &roomCorrectionRequests});
  bridge::ScanLinkOffer scanLinks(pageState, dialogs, mainQueue);
  // Where the page may go, what it may use, its dialogs and its downloads.
  app::DownloadSaving downloadSaving(dialogs, mainQueue, systemLog);
  app::PageCoordinator pageCoordinator(app::PageCoordinatorDependencies{
      .pageState = pageState,
      .workspace = workspace,
      .dialogs = dialogs,
      .dispatch = dispatch,
      .downloads = downloadSaving,
      .paymentHosts = {.mainDomain = build::kPaymentDomain,
                       .networkDomain = build::kPaymentNetworkDomain}});
  app::WebAppView webAppView(app::WebAppViewDependencies{
      .factory = webKit,
      .audioDevices = audioDeviceWatcher,
      .mainQueue = mainQueue,
      .pageState = pageState,
      .dispatch = dispatch,
      .scanLinks = scanLinks,
      // Without a framework and a feed the update driver does not run.
      .startUpdateDriver = [&updater] { return updater.start(); },
      .shortVersion = bundle.shortVersion(),
      .launchKey = server::launchKey(),
      .authHost = build::kAuthHost,
      .delegate = &pageCoordinator,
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
  handoffRoutes.setLanListener(
      [lan = server.get()](const std::string& address, server::HandoffRoutes::PortWaiter waiter) {
        lan->whenLanListenerReady(address, std::move(waiter));
      });

  app::VesmiroApp vesmiroApp(
      server, application, webAppView, options,
      app::OpenURLRouter(
          // A running sign-in takes its callback link first.
          [&webSignIn, &shortcutLinks](std::string_view url) {
            return webSignIn.completeWith(url) || shortcutLinks.handle(url);
          },
          [&scanLinks](std::string_view url) { return scanLinks.openURL(url); }),
      [&notifications] { notifications.start(); });
  // The session ends programs with SIGTERM (or SIGHUP); ending through the main loop lets the
  // steps below run, as a closed window does.
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        +[](gpointer quit) -> gboolean {
          static_cast<platform::linux_backend::GtkDesktopApplication*>(quit)->quit();
          return G_SOURCE_CONTINUE;
        },
        &application);
  int status = application.run(vesmiroApp);
  // A web process whose page hangs would outlive the program; the correction's own process is
  // not a child of ours and stays, as it must.
  webKit.endWebProcesses();
  // Input rates this run changed go back before the program ends.
  audioDevices.restoreRates();
  return status;
}

// Serves the scan handoff with the program's own LocalServer and nothing else, so an upload can
// be measured against the server alone. It opens `sessions` handoffs itself and prints one line
// "session ID TOKEN" for each, then "key KEY" (the per-launch key that polls need), then
// "serving". Usage: handoff_upload_bench LOOPBACK_PORT LAN_PORT SESSIONS
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/memory_defaults.h"
#include "server/handoff_routes.h"
#include "server/launch_key.h"
#include "server/local_server.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LOOPBACK_PORT LAN_PORT SESSIONS\n", argv[0]);
    return 2;
  }
  using namespace vesmiro;
  auto loopbackPort = static_cast<std::uint16_t>(std::atoi(argv[1]));
  auto lanPort = static_cast<std::uint16_t>(std::atoi(argv[2]));
  int sessions = std::atoi(argv[3]);

  platform::testing::ManualMainQueue mainQueue;
  platform::testing::MemoryDefaults defaults;
  server::HandoffStore store;
  server::HandoffRoutes routes(store);
  server::ApiHandlers handlers;
  handlers.pollHandoff = [&routes](const server::ConnectionPtr& connection,
                                   server::ApiRequest request) {
    routes.poll(connection, request);
  };
  server::LocalServerOptions options;
  options.defaultPorts = {loopbackPort};
  options.lanPorts = {lanPort};
  // Every upload of the benchmark comes from this machine's one address.
  options.maxLanConnectionsPerPeer = options.maxLanConnections;
  auto server = server::LocalServer::create(
      std::filesystem::temp_directory_path(),
      {.mainQueue = mainQueue, .defaults = defaults, .apiHandlers = handlers, .lanRoutes = &routes},
      options);
  server->start();
  if (!mainQueue.runUntil([&] { return server->baseURL() || server->failure(); }) ||
      server->failure()) {
    std::fprintf(stderr, "%s\n", server->failure().value_or("no answer").c_str());
    return 1;
  }
  // The LAN listener and the sessions belong to the server queue; the poll handler reaches
  // the queue through a request, so the sessions are made there too.
  std::promise<bool> opened;
  server->whenLanListenerReady("127.0.0.1", [&](std::optional<std::uint16_t> port) {
    bool ok = port.has_value();
    for (int i = 0; ok && i < sessions; ++i) {
      auto created = store.create();
      ok = created.has_value();
      if (ok) std::printf("session %s %s\n", created->id.c_str(), created->token.c_str());
    }
    opened.set_value(ok);
  });
  if (!opened.get_future().get()) return 1;
  std::printf("key %s\nserving\n", server::launchKey().c_str());
  std::fflush(stdout);
  // Serves until the script ends it with SIGTERM, whose default action ends the process.
  for (;;) ::pause();
}

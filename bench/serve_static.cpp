// Serves a web folder with the program's own LocalServer and nothing else, so a load generator
// measures the server alone: no window, no web view. Usage: vesmiro_serve_static DIR PORT
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/memory_defaults.h"
#include "server/local_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WEB_ROOT PORT\n", argv[0]);
    return 2;
  }
  using namespace vesmiro;
  platform::testing::ManualMainQueue mainQueue;
  platform::testing::MemoryDefaults defaults;
  defaults.setValue("ServerPort", std::atoi(argv[2]));
  auto server = server::LocalServer::create(argv[1], {mainQueue, defaults, {}, {}});
  server->start();
  if (!mainQueue.runUntil([&] { return server->baseURL() || server->failure(); })) return 1;
  if (server->failure()) {
    std::fprintf(stderr, "%s\n", server->failure()->c_str());
    return 1;
  }
  std::printf("serving %s\n", server->baseURL()->c_str());
  std::fflush(stdout);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  int received = 0;
  sigwait(&stop, &received);
  return 0;
}

#include "server/http_response.h"
#include "server/launch_key.h"
#include "server/local_server.h"

#include "platform/testing/manual_main_queue.h"
#include "platform/testing/memory_defaults.h"
#include "support/loopback.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vesmiro::server {
namespace {

using namespace std::chrono_literals;

using OpenConnection = testing::RawConnection;

// Resident memory of this process, in KiB, as the kernel counts it.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// A server whose backup route takes bodies and answers how many bytes came, with short body
// time-outs.
class ResourceLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("index.html", "<p>x</p>");
    port = testing::freePort();
  }

  void startServer(const std::function<void(LocalServerOptions&)>& adjust = {}) {
    LocalServerOptions options;
    options.defaultPorts = {port};
    options.bodyIdleTimeout = 300ms;
    options.bodyTotalTimeout = 800ms;
    if (adjust) adjust(options);
    ApiHandlers handlers;
    handlers.backup = [](const ConnectionPtr& connection, ApiRequest request) {
      sendTextAnswer(*connection, 200, std::to_string(request.body.size()));
    };
    server = LocalServer::create(
        root.path(),
        LocalServerDependencies{
            .mainQueue = mainQueue, .defaults = defaults, .apiHandlers = handlers},
        options);
    server->start();
    ASSERT_TRUE(mainQueue.runUntil([&] { return server->baseURL().has_value(); }));
  }

  // A backup save as the page sends it, announcing `length` bytes of body.
  std::string saveHeader(std::int64_t length) const {
    std::string p = std::to_string(port);
    return "POST /api/sicherung HTTP/1.1\r\nHost: localhost:" + p +
           "\r\nOrigin: http://localhost:" + p + "\r\nX-Vesmiro-Key: " + launchKey() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  }

  testing::TemporaryFolder root;
  platform::testing::ManualMainQueue mainQueue;
  platform::testing::MemoryDefaults defaults;
  std::uint16_t port = 0;
  std::shared_ptr<LocalServer> server;
};

TEST_F(ResourceLimitsTest, RefusedRequestsAreAnsweredBeforeTheirBodyAndHoldNoMemory) {
  startServer();
  std::string p = std::to_string(port);
  const std::string announce = "Content-Length: 209715200\r\n\r\n";  // 200 MiB
  const std::vector<std::pair<std::string, int>> refusals = {
      {"POST /api/sicherung HTTP/1.1\r\nHost: evil.example:" + p + "\r\n" + announce, 421},
      {"POST /api/sicherung HTTP/1.1\r\nHost: localhost:" + p + "\r\n" + announce, 403},
      {"POST /api/scan-handoff HTTP/1.1\r\nHost: localhost:" + p +
           "\r\nX-Vesmiro-Key: " + launchKey() + "\r\n" + announce,
       403},
      {"POST /index.html HTTP/1.1\r\nHost: localhost:" + p + "\r\n" + announce, 405},
      {"GET /index.html HTTP/1.1\r\nHost: localhost:" + p + "\r\n" + announce, 413},
  };
  // Warm up first, so the allocator's own arenas do not count as growth.
  for (const auto& [request, status] : refusals) {
    OpenConnection connection(port);
    connection.send(request);
    auto answer = testing::parseResponse(connection.readUntilClosed(2s));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status) << request;
  }
  long before = residentKiB();
  std::vector<std::unique_ptr<OpenConnection>> held;
  for (int i = 0; i < 100; ++i) {
    auto& [request, status] = refusals[i % refusals.size()];
    held.push_back(std::make_unique<OpenConnection>(port));
    held.back()->send(request);  // and not a byte of the body
  }
  for (auto& connection : held) {
    auto answer = testing::parseResponse(connection->readUntilClosed(2s));
    EXPECT_TRUE(answer && answer->status >= 400);
  }
  long after = residentKiB();
  RecordProperty("ResidentKiBBefore", std::to_string(before));
  RecordProperty("ResidentKiBAfter", std::to_string(after));
  EXPECT_LT(after - before, 8 * 1024) << before << " KiB before, " << after << " KiB after";
}

TEST_F(ResourceLimitsTest, IdleConnectionsAreBoundedAndThePageIsStillServed) {
  startServer();
  std::vector<std::unique_ptr<OpenConnection>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<OpenConnection>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  auto page = testing::sendRequest(port, testing::getRequest("/index.html", port));
  EXPECT_TRUE(page.received.starts_with("HTTP/1.1 200 OK\r\n")) << page.received;
  EXPECT_TRUE(page.received.ends_with("<p>x</p>"));
  std::size_t closed = 0;
  for (auto& connection : idle) {
    connection->readUntilClosed(5ms);
    if (connection->closedByServer()) ++closed;
  }
  // The oldest idle ones made room: no more than the limit stay open.
  EXPECT_GE(closed, idle.size() - LocalServerOptions{}.maxLoopbackConnections);
}

TEST_F(ResourceLimitsTest, BodiesThatStallOrDragAreCutOff) {
  startServer();
  {
    OpenConnection stalled(port);
    stalled.send(saveHeader(1000) + "{\"a\":");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stalled.readUntilClosed(3s), "");
    EXPECT_TRUE(stalled.closedByServer());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  {
    // A byte every 100 ms is never idle for long, but the whole body takes too long.
    OpenConnection dragging(port);
    dragging.send(saveHeader(1000));
    auto start = std::chrono::steady_clock::now();
    while (!dragging.closedByServer() && std::chrono::steady_clock::now() - start < 3s) {
      dragging.send("x");
      dragging.readUntilClosed(100ms);
    }
    EXPECT_TRUE(dragging.closedByServer());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);
  }
  // A body that keeps coming is taken whole.
  auto whole = testing::sendRequest(port, saveHeader(5) + "hello");
  auto answer = testing::parseResponse(whole.received);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "5");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Memory runs out in a child process with a limited address space: each admitted save reserves
// its announced size, so a few at once exhaust it. The server must answer instead of ending.
TEST_F(ResourceLimitsTest, AllocationFailuresAreAnsweredAndTheServerLivesOn) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer reserves address space beyond any limit";
  // The key is made once per process: made before the fork, the child's server and this
  // process's requests share it.
  (void)launchKey();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    startServer();
    std::ifstream status("/proc/self/status");
    std::string line;
    long sizeKiB = 0;
    while (std::getline(status, line))
      if (line.starts_with("VmSize:")) sizeKiB = std::stol(line.substr(7));
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(sizeKiB + 700 * 1024) * 1024;
    ::setrlimit(RLIMIT_AS, &limit);
    char byte = 1;
    (void)::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  std::vector<std::unique_ptr<OpenConnection>> saves;
  for (int i = 0; i < 12; ++i) {
    saves.push_back(std::make_unique<OpenConnection>(port));
    saves.back()->send(saveHeader(250 * 1024 * 1024) + "{");
  }
  int unavailable = 0;
  for (auto& save : saves) {
    auto answer = testing::parseResponse(save->readUntilClosed(300ms));
    if (answer && answer->status == 503) ++unavailable;
  }
  EXPECT_GE(unavailable, 8);
  saves.clear();
  auto page = testing::sendRequest(port, testing::getRequest("/index.html", port));
  EXPECT_TRUE(page.received.starts_with("HTTP/1.1 200 OK\r\n")) << page.received;
  auto small = testing::sendRequest(port, saveHeader(5) + "hello");
  EXPECT_TRUE(small.received.ends_with("\r\n\r\n5")) << small.received;

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace vesmiro::server

/*
 * Covers how the server picks its port, remembers it, reports failures and recovers from them, by
 * occupying ports with PortHolder and watching the published URL or failure. makeServer builds a
 * server on the fixture's ports, and settle runs the main queue until an outcome is published, so
 * every test starts a server and settles it before checking. The defaults object outlives each
 * server, which lets a second one find the port the first stored. Later tests break a running
 * listener and follow the rebinds.
 */
#include "server/local_server.h"

#include "platform/testing/manual_main_queue.h"
#include "platform/testing/memory_defaults.h"
#include "support/loopback.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vesmiro::server {
namespace {

using namespace std::chrono_literals;
using testing::PortHolder;

// A server on a private web root with three private "default" ports and short time-outs, its
// main thread played by the test.
class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("index.html", "<!doctype html><title>Vesmiro</title>");
    ports = testing::freePorts(3);
  }

  // The observer is set before the caller can start the server, so stateChanges counts from the
  // first publication. The rebind delay is a parameter because one test needs time to act between
  // two rebinds.
  std::shared_ptr<LocalServer> makeServer(std::chrono::milliseconds rebindDelay = 50ms) {
    LocalServerOptions options;
    options.defaultPorts = ports;
    options.headerTimeout = 300ms;
    options.rebindDelay = rebindDelay;
    auto made = LocalServer::create(
        root.path(), LocalServerDependencies{mainQueue, defaults, [this] { ++prunes; }, {}},
        options);
    made->setStateObserver([this] { ++stateChanges; });
    return made;
  }

  // Runs the main queue until the server has published a URL or a failure.
  bool settle(const std::shared_ptr<LocalServer>& server) {
    // A failure counts as settled too, so a true result does not mean the server is serving; the
    // caller has to check which of the two it got.
    return mainQueue.runUntil([&] { return server->baseURL() || server->failure(); });
  }

  static std::string urlFor(std::uint16_t port) {
    return "http://localhost:" + std::to_string(port) + "/";
  }

  testing::TemporaryFolder root;
  std::vector<std::uint16_t> ports;
  // Kept in the fixture so that they outlast the servers a test creates locally, including several
  // in a row.
  platform::testing::ManualMainQueue mainQueue;
  platform::testing::MemoryDefaults defaults;
  std::atomic<int> prunes = 0;
  int stateChanges = 0;
};

TEST_F(LocalServerTest, FirstFreeDefaultPortIsServedAndRemembered) {
  // With the first default port held, the server must move on to the second and store that one
  // under "ServerPort".
  PortHolder taken(ports[0]);
  auto server = makeServer();
  server->start();
  ASSERT_TRUE(settle(server));
  EXPECT_EQ(server->baseURL(), urlFor(ports[1]));
  EXPECT_FALSE(server->failure());
  EXPECT_EQ(defaults.integer("ServerPort"), ports[1]);
  EXPECT_EQ(prunes, 1);

  auto answer = testing::sendRequest(ports[1], testing::getRequest("/", ports[1]));
  EXPECT_TRUE(answer.received.starts_with("HTTP/1.1 200 OK\r\n")) << answer.received;
  // Asked again over IPv6, because the server keeps a listener of its own for each address family.
  auto answer6 = testing::sendRequest6(ports[1], testing::getRequest("/", ports[1]));
  EXPECT_TRUE(answer6.received.starts_with("HTTP/1.1 200 OK\r\n")) << answer6.received;
}

TEST_F(LocalServerTest, TakenRememberedPortIsNamedAndNoOtherPortIsTried) {
  std::uint16_t remembered = testing::freePort();
  // A stored port ends the search through the defaults: if it is taken the server fails and says
  // so, even though all three default ports are free.
  defaults.setValue("ServerPort", remembered);
  PortHolder taken(remembered);
  auto server = makeServer();
  server->start();
  ASSERT_TRUE(settle(server));
  EXPECT_FALSE(server->baseURL());
  EXPECT_EQ(server->failure(), rememberedPortTakenText(remembered));
  EXPECT_EQ(*server->failure(),
            "Vesmiro läuft bereits in einem anderen Fenster oder Programm, oder ein anderes "
            "Programm belegt den Anschluss " +
                std::to_string(remembered) +
                ". Bitte das andere Vesmiro schließen und erneut versuchen.");
  for (auto port : ports) EXPECT_FALSE(testing::acceptsConnections(port)) << port;
  // The failure leaves the stored port alone, so a later start tries the same one again.
  EXPECT_EQ(defaults.integer("ServerPort"), remembered);
}

TEST_F(LocalServerTest, StoredPortsOutsideTheRangeMeanNoRememberedPort) {
  // Ports end at 65535, so 65536 is the first value too large. The last case has digits in range
  // but is stored as text, which does not count as a number either.
  const std::pair<const char*, platform::DefaultsValue> cases[] = {
      {"0", std::int64_t{0}},           {"-5", std::int64_t{-5}},
      {"65536", std::int64_t{65536}},   {"70000", std::int64_t{70000}},
      {"a text", std::string("48765")},
  };
  for (const auto& [what, stored] : cases) {
    // Set again in every round, because the server of the round before has stored the port it
    // served on. That server is gone by now, which leaves the first default port free.
    defaults.setValue("ServerPort", stored);
    auto server = makeServer();
    server->start();
    ASSERT_TRUE(settle(server)) << what;
    EXPECT_EQ(server->baseURL(), urlFor(ports[0])) << what;
  }
}

TEST_F(LocalServerTest, AllDefaultPortsTaken) {
  PortHolder a(ports[0]), b(ports[1]), c(ports[2]);
  auto server = makeServer();
  server->start();
  ASSERT_TRUE(settle(server));
  EXPECT_FALSE(server->baseURL());
  EXPECT_EQ(server->failure(), "Der interne Server findet keinen freien Port.");
  // A start that found no port stores none, so the next one searches the defaults afresh.
  EXPECT_FALSE(defaults.value("ServerPort"));
}

TEST_F(LocalServerTest, IPv6PortInUseClosesIPv4AndNamesThePort) {
  // Only the IPv6 side is held, so IPv4 can be bound first. The server then gives the port up
  // altogether and neither serves half of it nor moves on to the next default.
  PortHolder taken6(ports[0], PortHolder::Family::IPv6);
  ASSERT_TRUE(taken6.holding());
  auto server = makeServer();
  server->start();
  ASSERT_TRUE(settle(server));
  EXPECT_FALSE(server->baseURL());
  EXPECT_EQ(server->failure(), "Ein anderes Programm belegt den Anschluss " +
                                   std::to_string(ports[0]) +
                                   " dieses Computers. Bitte es beenden und erneut versuchen.");
  EXPECT_FALSE(testing::acceptsConnections(ports[0]));
}

// The server closes every connection itself, so each answer leaves a socket in TIME_WAIT on
// its port; a program started again at once must still serve there, over both addresses.
TEST_F(LocalServerTest, RestartAtOnceAfterServingOnBothAddressesServesTheSamePort) {
  // The first run finds its port among the defaults and stores it. The later runs are bound to the
  // stored port, where a failed bind would be a failure and not a move to another port.
  for (int run = 0; run < 3; ++run) {
    auto server = makeServer();
    server->start();
    ASSERT_TRUE(settle(server)) << "run " << run;
    ASSERT_EQ(server->baseURL(), urlFor(ports[0]))
        << "run " << run << ": " << server->failure().value_or("");
    for (int request = 0; request < 3; ++request) {
      auto answer = testing::sendRequest(ports[0], testing::getRequest("/", ports[0]));
      EXPECT_TRUE(answer.received.starts_with("HTTP/1.1 200 OK\r\n")) << answer.received;
      auto answer6 = testing::sendRequest6(ports[0], testing::getRequest("/", ports[0]));
      EXPECT_TRUE(answer6.received.starts_with("HTTP/1.1 200 OK\r\n")) << answer6.received;
    }
    // Lets go of the server inside the loop so that its listeners are closed before the next run
    // binds the same port.
    server.reset();
  }
  EXPECT_EQ(defaults.integer("ServerPort"), ports[0]);
}

TEST_F(LocalServerTest, RetryAfterThePortIsFreedServesWithoutRestart) {
  std::vector<std::unique_ptr<PortHolder>> holders;
  for (auto port : ports) holders.push_back(std::make_unique<PortHolder>(port));
  auto server = makeServer();
  server->start();
  ASSERT_TRUE(settle(server));
  ASSERT_EQ(server->failure(), std::string(kNoFreePortText));

  holders.clear();
  server->retry();
  // Checked before the main queue runs again, so the failure has to be cleared within the call
  // itself.
  EXPECT_FALSE(server->failure()) << "retry clears the failure at once";
  ASSERT_TRUE(settle(server));
  EXPECT_EQ(server->baseURL(), urlFor(ports[0]));
  EXPECT_FALSE(server->failure());
  EXPECT_TRUE(testing::acceptsConnections(ports[0]));
}

TEST_F(LocalServerTest, StartWhileServingDoesNothing) {
  auto server = makeServer();
  server->start();
  ASSERT_TRUE(settle(server));
  int changes = stateChanges;
  server->start();
  // The condition is never true, so this simply runs the queue for 200 ms and gives a mistaken
  // second start time to show itself in the counters.
  mainQueue.runUntil([] { return false; }, 200ms);
  EXPECT_EQ(stateChanges, changes);
  EXPECT_EQ(prunes, 1);
  EXPECT_EQ(server->baseURL(), urlFor(ports[0]));
}

TEST_F(LocalServerTest, FailedListenerIsReboundOnTheSamePortAndKeepsThePage) {
  auto server = makeServer();
  server->start();
  ASSERT_TRUE(settle(server));
  int changes = stateChanges;

  server->failListenerForTesting();
  // The main queue has to keep running while the port is tested, and the wait ends with the first
  // connection that is accepted.
  EXPECT_TRUE(mainQueue.runUntil([&] { return testing::acceptsConnections(ports[0]); }, 5s));
  // Handles what is still queued, so that a state change published late would be counted before
  // the comparison.
  mainQueue.runUntilIdle();
  EXPECT_EQ(server->baseURL(), urlFor(ports[0]));
  EXPECT_EQ(stateChanges, changes) << "a successful rebind publishes nothing new";
  auto answer = testing::sendRequest(ports[0], testing::getRequest("/", ports[0]));
  EXPECT_TRUE(answer.received.starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(LocalServerTest, ListenerFailingFourTimesGivesUpAfterThreeRebinds) {
  auto server = makeServer();
  server->start();
  ASSERT_TRUE(settle(server));

  // The first failure frees the port; another program takes it, so every rebind fails too.
  // The clock starts before the failure, which already arms the first rebind's timer.
  auto started = std::chrono::steady_clock::now();
  server->failListenerForTesting();
  // Has to take the port before the first rebind 50 ms later; the check on the next line confirms
  // that it did.
  PortHolder taken(ports[0]);
  ASSERT_TRUE(taken.holding());
  ASSERT_TRUE(mainQueue.runUntil([&] { return server->failure().has_value(); }, 5s));
  auto elapsed = std::chrono::steady_clock::now() - started;
  // Once the last rebind has failed the URL is withdrawn together with publishing the failure.
  EXPECT_FALSE(server->baseURL());
  EXPECT_EQ(server->failure(),
            "Die Verbindung zur eigenen Anzeige ist abgebrochen. "
            "\u201EErneut versuchen\u201C baut sie wieder auf.");
  // Three rebinds, each after the rebind delay.
  EXPECT_GE(elapsed, 3 * 50ms);
}

TEST_F(LocalServerTest, PageStaysPublishedDuringSilentRebinds) {
  // A delay of 300 ms leaves room to act between rebinds: the first comes at about 300 ms and
  // fails, the wait below ends at about 400 ms, and the port is free again before the second at
  // about 600 ms.
  auto server = makeServer(300ms);
  server->start();
  ASSERT_TRUE(settle(server));
  server->failListenerForTesting();
  auto taken = std::make_unique<PortHolder>(ports[0]);
  // While the rebinds fail, the page keeps its URL; when the port comes back in time, the
  // server serves again on it.
  mainQueue.runUntil([] { return false; }, 400ms);
  EXPECT_EQ(server->baseURL(), urlFor(ports[0]));
  taken.reset();
  ASSERT_TRUE(mainQueue.runUntil([&] { return testing::acceptsConnections(ports[0]); }, 5s));
  mainQueue.runUntilIdle();
  EXPECT_EQ(server->baseURL(), urlFor(ports[0]));
  EXPECT_FALSE(server->failure());
}

}  // namespace
}  // namespace vesmiro::server

namespace vesmiro::server {
namespace {

// Every socket of the server is close-on-exec: the web view's helper processes, started while
// the server runs, must not inherit a listener and keep its port taken after the server let go.
TEST_F(LocalServerTest, ServerSocketsAreCloseOnExec) {
  auto server = makeServer();
  server->start();
  ASSERT_TRUE(settle(server));
  // Keep one accepted connection open while the descriptors are inspected.
  std::thread client(
      [&] { (void)testing::sendRequest(ports[0], "GET / HTTP/1.1\r\n", {.timeout = 500ms}); });
  // Time for the connection to be accepted, yet well inside the 300 ms header time-out. The
  // request has no blank line at its end, so until then the server holds the connection open.
  std::this_thread::sleep_for(100ms);
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error);
    // A descriptor may be closed between being listed and being read, so an error skips it, as
    // does anything that is not a socket.
    if (error || !target.string().starts_with("socket:")) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key, flags;
    // The file consists of pairs such as "pos:" and a number; reading stops at "flags:" with its
    // value left in flags.
    while (info >> key >> flags && key != "flags:") {
    }
    ++sockets;
    // The kernel prints the flags in octal, hence base 8. The client runs in this same process, so
    // its socket is checked along with the server's.
    EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u) << "descriptor " << entry.path();
  }
  client.join();
  EXPECT_GE(sockets, 4) << "two listeners, a client and its accepted connection";
}

}  // namespace
}  // namespace vesmiro::server

/*
 * Plays both sides of a scan handoff against one server: the page, which creates and polls a
 * session on loopback, and the phone, which uploads to the LAN port. create() takes the session id
 * and the upload token from the link in the answer; upload() and page() then carry the scan
 * through the store shared by both sets of routes. A test must call startServer itself, after
 * setting the interface list, and moves the clock by adding to now. Raw peers with source
 * addresses of their own test the limits on LAN connections.
 */
#include "server/handoff_routes.h"
#include "server/handoff_scan_check.h"
#include "server/launch_key.h"
#include "server/local_server.h"

#include "platform/testing/manual_main_queue.h"
#include "platform/testing/memory_defaults.h"
#include "support/loopback.h"
#include "support/temporary_folder.h"
#include "support/text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace vesmiro::server {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Written so that parsing and printing it again would change it: the odd spacing and the line
// break would go, 1.50 would become 1.5, and the escape would become a plain character. Only a
// server that passes the bytes through untouched can deliver it unchanged.
constexpr std::string_view kScan =
    "{ \"schema\" : \"vesmiro-scan-v1\",\n  \"w\": [1.50, 2e3, \"\\u00e4\"] }";

using Peer = testing::RawConnection;

// Gives the header alone, with whatever length the caller announces, so a test can promise a body
// it never sends. The Host line is fixed and does not follow the port the test really uses.
std::string uploadHeader(std::string_view token, std::size_t length) {
  return "POST /api/scan-upload/" + std::string(token) +
         " HTTP/1.1\r\nHost: 192.168.1.20:48480\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// A server with its handoff on private loopback and LAN ports, a clock the test moves and an
// interface list the test sets.
class HandoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("index.html", "<!doctype html>");
    auto ports = testing::freePorts(3);
    loopbackPort = ports[0];
    lanPorts = {ports[1], ports[2]};
  }

  // Kept apart from SetUp so that a test can first replace the interface list. adjust runs after
  // the defaults are filled in and can therefore override each of them.
  void startServer(std::chrono::milliseconds lanLifetime = 120s,
                   const std::function<void(LocalServerOptions&)>& adjust = {}) {
    ApiHandlers handlers;
    handlers.createHandoff = [this](const ConnectionPtr& c, ApiRequest r) { routes.create(c, r); };
    handlers.pollHandoff = [this](const ConnectionPtr& c, ApiRequest r) { routes.poll(c, r); };
    LocalServerOptions options;
    options.defaultPorts = {loopbackPort};
    options.lanPorts = lanPorts;
    options.lanConnectionLifetime = lanLifetime;
    if (adjust) adjust(options);
    server = LocalServer::create(root.path(),
                                 LocalServerDependencies{.mainQueue = mainQueue,
                                                         .defaults = defaults,
                                                         .apiHandlers = handlers,
                                                         .lanRoutes = &routes},
                                 options);
    // The create route runs on the server queue, which stops before the server goes.
    routes.setLanListener([lan = server.get()](const std::string& address, auto waiter) {
      // The routes hold a plain pointer and not a shared one: the server is given the routes, and
      // a shared pointer back would let the routes keep the server alive.
      lan->whenLanListenerReady(address, std::move(waiter));
    });
    server->start();
    // Waiting for a failure as well ends the wait at once when the start goes wrong; the next line
    // then turns that into a test failure.
    ASSERT_TRUE(mainQueue.runUntil([&] { return server->baseURL() || server->failure(); }));
    ASSERT_TRUE(server->baseURL());
  }

  // Forms a request as the served page would send it, with matching Host and Origin and the launch
  // key.
  std::string pageRequest(std::string_view method, std::string_view path) const {
    std::string port = std::to_string(loopbackPort);
    return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: localhost:" + port +
           "\r\nOrigin: http://localhost:" + port + "\r\nX-Vesmiro-Key: " + launchKey() +
           "\r\nContent-Length: 0\r\n\r\n";
  }

  testing::Response page(std::string_view method, std::string_view path) const {
    auto exchange = testing::sendRequest(loopbackPort, pageRequest(method, path));
    return testing::parseResponse(exchange.received).value_or(testing::Response{});
  }

  // Sends header and body together to the first LAN port. If nothing readable comes back, the
  // caller gets a default Response and its own status check fails.
  testing::Response upload(std::string_view token, std::string_view body) const {
    auto exchange =
        testing::sendRequest(lanPorts[0], uploadHeader(token, body.size()) + std::string(body));
    return testing::parseResponse(exchange.received).value_or(testing::Response{});
  }

  struct Handoff {
    std::string id;
    std::string token;
    std::string host;
  };
  // Creates a session through the page's route and takes the answer apart, checking it on the way.
  // It uses EXPECT and not ASSERT because ASSERT cannot be used in a function that returns a
  // value. Tests also call it from other threads.
  Handoff create() const {
    auto answer = page("POST", "/api/scan-handoff");
    EXPECT_EQ(answer.status, 200) << answer.body;
    auto body = json::parse(answer.body);
    std::string link = body["link"];
    EXPECT_TRUE(link.starts_with("vesmiroapp://scanner?u=")) << link;
    // The upload address is percent-encoded behind "u=". That mark starts at index 21 of the link,
    // so the encoded address begins at 23; what follows the expected prefix after decoding is the
    // token.
    auto url = support::percentDecode(link.substr(link.find("u=") + 2)).value_or("");
    std::string expectedPrefix =
        "http://192.168.1.20:" + std::to_string(lanPorts[0]) + "/api/scan-upload/";
    EXPECT_TRUE(url.starts_with(expectedPrefix)) << url;
    // A session lasts 900 seconds on the test's clock, so now must not move while create() runs.
    EXPECT_EQ(body["expires"], now.load() + 900);
    return {body["id"], url.substr(expectedPrefix.size()), body["host"]};
  }

  testing::TemporaryFolder root;
  std::uint16_t loopbackPort = 0;
  std::vector<std::uint16_t> lanPorts;
  platform::testing::ManualMainQueue mainQueue;
  platform::testing::MemoryDefaults defaults;
  // Atomic because the store reads it while handling requests on the server's side, and the test
  // moves it in between.
  std::atomic<std::int64_t> now = 1'700'000'000;
  std::vector<InterfaceAddress> interfaces = {{"en0", "192.168.1.20", true, false}};
  // The order of these members matters: the store reads now, the routes use the store and the
  // interface list, and the server uses the routes. Destruction runs the other way, so the server
  // goes first.
  HandoffStore store{[this] { return now.load(); }};
  HandoffRoutes routes{store, [this] { return interfaces; }};
  std::shared_ptr<LocalServer> server;
};

TEST_F(HandoffTest, ScanTravelsFromUploadToPollOnceAndUnchanged) {
  startServer();
  // Two creates that come together both wait for the one listener and get its port.
  auto first = std::async(std::launch::async, [&] { return create(); });
  // Both calls run on threads of their own so that the second can arrive while the LAN listener is
  // still being opened for the first.
  auto second = std::async(std::launch::async, [&] { return create(); });
  auto a = first.get();
  auto b = second.get();
  EXPECT_EQ(a.host, "192.168.1.20:" + std::to_string(lanPorts[0]));
  EXPECT_EQ(b.host, a.host);
  EXPECT_NE(a.token, b.token);

  EXPECT_EQ(page("GET", "/api/scan-handoff/" + a.id).body, R"({"status":"waiting"})");
  auto stored = upload(a.token, kScan);
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.body, R"({"ok":true})");
  // A second upload before the scan is fetched is told that one was already sent. After the poll
  // below has delivered it, the same token counts as unknown: delivery ends the session, for the
  // token and the id alike.
  auto again = upload(a.token, kScan);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(json::parse(again.body)["fehler"], kAlreadySentText);

  auto delivered = page("GET", "/api/scan-handoff/" + a.id);
  EXPECT_EQ(delivered.status, 200);
  // The stored text is compared inside the answer byte for byte, not as parsed JSON, which would
  // hide a change of format.
  EXPECT_EQ(delivered.body, R"({"status":"received","scan":)" + std::string(kScan) + "}");
  EXPECT_NE(delivered.head.find("Content-Type: application/json; charset=utf-8\r\n"),
            std::string::npos);

  auto used = upload(a.token, kScan);
  EXPECT_EQ(used.status, 400);
  EXPECT_EQ(json::parse(used.body)["fehler"], kUnknownLinkText);
  auto gone = page("GET", "/api/scan-handoff/" + a.id);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, R"({"status":"unknown"})");
}

TEST_F(HandoffTest, ExpiredSessionIsGoneOnceThenUnknown) {
  startServer();
  auto handoff = create();
  // One second past the 900 of a session. The first poll still learns that it expired; that answer
  // removes the session, so the second poll gets 404.
  now += 901;
  auto expired = page("GET", "/api/scan-handoff/" + handoff.id);
  EXPECT_TRUE(expired.head.starts_with("HTTP/1.1 410 Gone\r\n")) << expired.head;
  EXPECT_EQ(expired.body, R"({"status":"expired"})");
  EXPECT_EQ(page("GET", "/api/scan-handoff/" + handoff.id).status, 404);
}

TEST_F(HandoffTest, RefusalsComeBeforeAnyBodyByte) {
  startServer();
  auto handoff = create();
  struct Case {
    const char* what;
    std::string header;
    int status;
    std::string body;
  };
  // 209'715'201 is 200 MiB plus one byte. The last two cases show that the LAN port serves neither
  // the page's API nor its files, although both exist on loopback.
  const std::vector<Case> cases = {
      {"nothing announced", uploadHeader(handoff.token, 0), 413,
       json{{"fehler", kScanMissingOrTooLargeText}}.dump()},
      {"more than 200 MiB", uploadHeader(handoff.token, 209'715'201), 413,
       json{{"fehler", kScanMissingOrTooLargeText}}.dump()},
      {"unknown token", uploadHeader("not-a-token", 1'000'000), 400,
       json{{"fehler", kUnknownLinkText}}.dump()},
      {"another path", "POST /api/scan-handoff HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 404,
       "Nicht gefunden"},
      {"a page", "GET /index.html HTTP/1.1\r\nHost: localhost:1\r\n\r\n", 404, "Nicht gefunden"},
  };
  for (const auto& c : cases) {
    Peer peer(lanPorts[0]);
    ASSERT_TRUE(peer.connected()) << c.what;
    peer.send(c.header);  // and never a byte of the body
    // The body is never sent, so an answer within 3 s shows that the server decided on the header
    // alone.
    auto response = testing::parseResponse(peer.readUntilClosed(3s));
    ASSERT_TRUE(response) << c.what;
    EXPECT_EQ(response->status, c.status) << c.what;
    EXPECT_EQ(response->body, c.body) << c.what;
    EXPECT_TRUE(peer.closedByServer()) << c.what;
  }
  // None of that used the link up.
  EXPECT_EQ(upload(handoff.token, kScan).status, 200);
}

TEST_F(HandoffTest, WrongFormatsAreRefusedAndTheLinkStaysUsable) {
  startServer();
  auto handoff = create();
  struct Case {
    std::string_view body;
    std::string_view message;
  };
  // In turn: the right schema inside an array instead of an object, another schema version, and an
  // object without its closing brace, which is reported as not being JSON.
  const std::vector<Case> cases = {{R"([{"schema":"vesmiro-scan-v1"}])", kScanUnknownFormatText},
                                   {R"({"schema":"vesmiro-scan-v0"})", kScanUnknownFormatText},
                                   {R"({"schema":"vesmiro-scan-v1")", kScanNotJsonText}};
  for (const auto& c : cases) {
    auto answer = upload(handoff.token, c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(json::parse(answer.body)["fehler"], c.message) << c.body;
  }
  // In contrast to an accepted scan, a refused one leaves the session waiting, so the same token
  // still works.
  EXPECT_EQ(upload(handoff.token, kScan).status, 200);
}

// Devices on the network are played by loopback addresses of their own.
TEST_F(HandoffTest, OnePeerCannotTakeEverySlotAndAFifthConnectionIsClosedAtOnce) {
  startServer();
  auto handoff = create();
  std::vector<std::unique_ptr<Peer>> greedy;
  // All four come from one address. The first two keep their slots and the server closes the third
  // and fourth, which shows a limit of two for each peer.
  for (int i = 0; i < 4; ++i) greedy.push_back(std::make_unique<Peer>(lanPorts[0], "127.0.0.2"));
  for (int i = 0; i < 4; ++i) {
    // The first two are expected to stay open, so a short look is enough; the others get up to 1 s
    // to be closed.
    greedy[i]->readUntilClosed(i < 2 ? 50ms : 1s);
    EXPECT_EQ(greedy[i]->closedByServer(), i >= 2) << "connection " << i;
  }
  // With the two greedy connections left these make four. The fifth comes from a fresh address, so
  // it is the total that turns it away and not the limit for one peer.
  Peer other1(lanPorts[0], "127.0.0.3"), other2(lanPorts[0], "127.0.0.3");
  std::this_thread::sleep_for(100ms);  // all four counted before the fifth comes
  Peer fifth(lanPorts[0], "127.0.0.4");
  fifth.readUntilClosed(1s);
  EXPECT_TRUE(fifth.closedByServer());
  other2.readUntilClosed(50ms);
  EXPECT_FALSE(other2.closedByServer());

  // Once a slot is free, the phone's upload goes through beside the greedy peer.
  greedy.clear();
  // Repeated because the server may notice the closed connections a little later, and an upload
  // that comes before that can still be turned away.
  EXPECT_TRUE(testing::waitUntil([&] { return upload(handoff.token, kScan).status == 200; }, 3s));
}

TEST_F(HandoffTest, ConnectionsWithoutAHeaderGiveTheirSlotsUpSoon) {
  // The connection lifetime stays at 120 s, so peers closed within 2 s must have been ended by the
  // 300 ms header time-out.
  startServer(120s, [](LocalServerOptions& options) { options.lanHeaderTimeout = 300ms; });
  auto handoff = create();
  std::vector<std::unique_ptr<Peer>> idle;
  // Two connections from each of two addresses fill all four slots without running into the limit
  // for one peer.
  for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"})
    idle.push_back(std::make_unique<Peer>(lanPorts[0], from));
  auto start = std::chrono::steady_clock::now();
  for (auto& peer : idle) {
    peer->readUntilClosed(3s);
    EXPECT_TRUE(peer->closedByServer());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(upload(handoff.token, kScan).status, 200);
}

TEST_F(HandoffTest, LanListenerClosesWhenNoUploadMayComeAndOpensForTheNextHandoff) {
  startServer(120s, [](LocalServerOptions& options) { options.lanIdleCheck = 100ms; });
  auto handoff = create();
  // Long enough for several idle checks at 100 ms each, none of which may close the listener while
  // a session waits for its upload.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(testing::acceptsConnections(lanPorts[0])) << "open while the session waits";
  ASSERT_EQ(upload(handoff.token, kScan).status, 200);
  // The poll is needed here, as it delivers the scan and ends the session; with no session left,
  // an idle check closes the listener.
  EXPECT_EQ(page("GET", "/api/scan-handoff/" + handoff.id).status, 200);
  EXPECT_TRUE(testing::waitUntil([&] { return !testing::acceptsConnections(lanPorts[0]); }, 3s));

  auto next = create();
  EXPECT_EQ(upload(next.token, kScan).status, 200);
  // A session that expires without an upload closes the listener as well.
  create();
  // Takes the clock past the end of both open sessions: the one whose scan was uploaded but never
  // fetched and the one without an upload.
  now += 901;
  EXPECT_TRUE(testing::waitUntil([&] { return !testing::acceptsConnections(lanPorts[0]); }, 3s));
}

TEST_F(HandoffTest, LanConnectionEndsWhenItsLifeIsOverEvenMidBody) {
  startServer(/*lanLifetime=*/400ms);
  auto handoff = create();
  Peer slow(lanPorts[0]);
  // The header is complete and 9 of the 1000 announced bytes follow, so the header time-out no
  // longer applies and the lifetime of 400 ms has to end the connection, without any answer.
  slow.send(uploadHeader(handoff.token, 1000) + "{\"schema\"");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.readUntilClosed(5s), "");
  EXPECT_TRUE(slow.closedByServer());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// Whether a TCP connection to `address`:`port` is accepted.
bool acceptsOn(const char* address, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &target.sin_addr);
  bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  ::close(fd);
  return accepted;
}

// The listener listens where the phone is sent and nowhere else: here the machine's second
// loopback address plays the network interface.
TEST_F(HandoffTest, TheLanListenerListensOnTheAdvertisedAddressOnly) {
  // Must be set before startServer, since the create route reads the list to choose the address it
  // advertises and has the listener opened on.
  interfaces = {{"lan0", "127.0.0.2", true, false}};
  startServer();
  auto answer = page("POST", "/api/scan-handoff");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(json::parse(answer.body)["host"], "127.0.0.2:" + std::to_string(lanPorts[0]));
  EXPECT_TRUE(acceptsOn("127.0.0.2", lanPorts[0]));
  EXPECT_FALSE(acceptsOn("127.0.0.1", lanPorts[0]));
}

TEST_F(HandoffTest, NoUsableAddressAnswers503) {
  // A link-local and a loopback address: neither can be reached by a phone on the network. The
  // server itself still starts, as serving the page needs no LAN address.
  interfaces = {{"en0", "169.254.3.4", true, false}, {"lo", "127.0.0.1", true, true}};
  startServer();
  auto answer = page("POST", "/api/scan-handoff");
  EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer.head;
  EXPECT_EQ(json::parse(answer.body)["fehler"], kNoLanAddressText);
}

TEST_F(HandoffTest, LoopbackServingIsUnchangedBesideTheLanListener) {
  startServer();
  // Opens the LAN listener first, so the checks below run while both listeners are there.
  create();
  auto index = testing::sendRequest(loopbackPort, testing::getRequest("/", loopbackPort));
  EXPECT_TRUE(index.received.starts_with("HTTP/1.1 200 OK\r\n")) << index.received;
  // The upload route does not exist on loopback.
  EXPECT_EQ(page("POST", "/api/scan-upload/x").status, 404);
}

}  // namespace
}  // namespace vesmiro::server

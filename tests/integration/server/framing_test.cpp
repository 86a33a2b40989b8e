/*
 * Sends hand-written HTTP requests to a running server and checks the bytes that come back and
 * that the server closes the connection. The fixture fills a temporary web root, starts the server
 * on one private port and waits until its URL is published, so a test body can connect straight
 * away. Most refusals are compared as whole answers, which also shows that nothing follows them on
 * the connection. The remaining tests cover silent closing, many clients at once and files too
 * large for one write.
 */
#include "server/local_server.h"

#include "platform/testing/manual_main_queue.h"
#include "platform/testing/memory_defaults.h"
#include "support/loopback.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vesmiro::server {
namespace {

using namespace std::chrono_literals;

// Raw requests against a served server, compared byte for byte with what must come back.
class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first name is requested with %20 for its space; the second contains %zz, which is no
    // valid escape and has to be looked up as it stands.
    root.write("a b.txt", "spaced");
    root.write("100%zz.txt", "literal");
    root.write("index.html", "<p>x</p>");
    port = testing::freePort();
    LocalServerOptions options;
    options.defaultPorts = {port};
    // HeaderTimeOutClosesSilently uses the same 400 ms as its lower bound, so the two values must
    // change together.
    options.headerTimeout = 400ms;
    server = LocalServer::create(root.path(), LocalServerDependencies{mainQueue, defaults, {}, {}},
                                 options);
    server->start();
    // The URL is published through the main queue, so the queue has to run here. The requests in
    // the tests are sent without running it, which means that serving must not depend on it.
    ASSERT_TRUE(mainQueue.runUntil([&] { return server->baseURL().has_value(); }));
  }

  std::string host() const { return "Host: localhost:" + std::to_string(port) + "\r\n"; }

  // Builds an answer in the exact order of header lines the server uses, so a reordered or added
  // header fails the comparison. The length is taken from the body: "Nicht gefunden" gives 14.
  static std::string plainAnswer(std::string_view statusLine, std::string_view type,
                                 std::string_view body) {
    return std::string(statusLine) + "\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: "
           "close\r\n\r\n" +
           std::string(body);
  }

  testing::TemporaryFolder root;
  platform::testing::ManualMainQueue mainQueue;
  platform::testing::MemoryDefaults defaults;
  std::uint16_t port = 0;
  // Declared last, so the fixture lets go of the server before the folder, queue and defaults it
  // was created with.
  std::shared_ptr<LocalServer> server;
};

TEST_F(FramingTest, RawRequestsAndTheirExactAnswers) {
  const std::string notFound =
      plainAnswer("HTTP/1.1 404 Not Found", "text/plain; charset=utf-8", "Nicht gefunden");
  const std::string badRequest = plainAnswer("HTTP/1.1 400 Bad Request", "text/plain", "");
  struct Case {
    const char* name;
    std::string request;
    testing::ExchangeOptions options;
    std::string expected;    // the exact answer; empty: closed without an answer
    std::string servedFile;  // instead: a 200 answer whose body is this file's content
  };
  // In the refused POST cases the announced body is missing or cut short, yet the 405 must still
  // come. In the DELETE case two bytes are announced, "ab", and the GET text behind them must
  // bring no second answer, which the comparison of everything received would reveal.
  const std::vector<Case> cases = {
      {"header in many small pieces",
       "GET /missing HTTP/1.1\r\n" + host() + "\r\n",
       {.pieceSize = 3},
       notFound},
      {"negative content length",
       "GET / HTTP/1.1\r\n" + host() + "Content-Length: -1\r\n\r\n",
       {},
       badRequest},
      {"a refused route is answered before its body, however long",
       "POST / HTTP/1.1\r\n" + host() + "Content-Length: 314572801\r\n\r\n",
       {},
       plainAnswer("HTTP/1.1 405 Method Not Allowed", "text/plain", "")},
      {"a body where the route takes none",
       "GET /index.html HTTP/1.1\r\n" + host() + "Content-Length: 1\r\n\r\nx",
       {},
       plainAnswer("HTTP/1.1 413 Payload Too Large", "text/plain", "")},
      {"non-numeric content length counts as 0",
       "GET /missing HTTP/1.1\r\n" + host() + "Content-Length: zwölf\r\n\r\n",
       {},
       notFound},
      {"longer body is cut and never read as a second request",
       "DELETE /index.html HTTP/1.1\r\n" + host() +
           "Content-Length: 2\r\n\r\nabGET / HTTP/1.1\r\n" + host() + "\r\n",
       {},
       plainAnswer("HTTP/1.1 405 Method Not Allowed", "text/plain", "")},
      {"request line of one word", "GET\r\n" + host() + "\r\n", {}, badRequest},
      {"encoded space reaches the router decoded",
       "GET /a%20b.txt HTTP/1.1\r\n" + host() + "\r\n",
       {},
       "",
       "spaced"},
      {"invalid escape reaches the router undecoded",
       "GET /100%zz.txt HTTP/1.1\r\n" + host() + "\r\n",
       {},
       "",
       "literal"},
      {"peer finishes before the header",
       "GET / HTTP/1.1\r\n" + host(),
       {.finishSending = true},
       ""},
      {"peer finishes before the body of a refused route",
       "POST / HTTP/1.1\r\n" + host() + "Content-Length: 10\r\n\r\nabc",
       {.finishSending = true},
       plainAnswer("HTTP/1.1 405 Method Not Allowed", "text/plain", "")},
  };
  for (const auto& c : cases) {
    auto result = testing::sendRequest(port, c.request, c.options);
    EXPECT_TRUE(result.closedByServer) << c.name;
    // An empty servedFile means that expected holds the whole answer, even when that is the empty
    // string of a silent close.
    if (c.servedFile.empty()) {
      EXPECT_EQ(result.received, c.expected) << c.name;
    } else {
      EXPECT_TRUE(result.received.starts_with("HTTP/1.1 200 OK\r\n")) << c.name << "\n"
                                                                      << result.received;
      // The blank line in front of the content pins the start of the body, so extra bytes before
      // the file's text fail too.
      EXPECT_TRUE(result.received.ends_with("\r\n\r\n" + c.servedFile)) << c.name;
    }
  }
}

TEST_F(FramingTest, OversizedHeaderIsClosedWithoutAnswer) {
  // Each filler line adds 112 bytes until the request reaches 300,000, and no blank line ever ends
  // the header.
  std::string request = "GET / HTTP/1.1\r\n" + host();
  while (request.size() < 300'000) request += "X-Filler: " + std::string(100, 'x') + "\r\n";
  auto result = testing::sendRequest(port, request);
  EXPECT_TRUE(result.closedByServer);
  EXPECT_EQ(result.received, "");
}

TEST_F(FramingTest, HeaderTimeOutClosesSilently) {
  auto started = std::chrono::steady_clock::now();
  // The client itself waits up to 5 s, far beyond the server's 400 ms, so an end before that is
  // the server's doing.
  auto result = testing::sendRequest(port, "GET / HTTP/1.1\r\n" + host(), {.timeout = 5s});
  EXPECT_TRUE(result.closedByServer);
  EXPECT_EQ(result.received, "");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
}

TEST_F(FramingTest, ManyConnectionsAtOnceEachGetTheirAnswer) {
  std::vector<std::thread> clients;
  // Atomic because 16 threads count into it; each adds its good answers, and the one check after
  // the joins expects 16 * 20 = 320.
  std::atomic<int> answered = 0;
  for (int i = 0; i < 16; ++i)
    clients.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        auto result = testing::sendRequest(port, testing::getRequest("/index.html", port));
        if (result.received.ends_with("\r\n\r\n<p>x</p>")) ++answered;
      }
    });
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered, 16 * 20);
}

}  // namespace
}  // namespace vesmiro::server

namespace vesmiro::server {
namespace {

// A file larger than the socket's buffer makes the server wait for room in between; small and
// large files must arrive whole and unchanged, and HEAD announces the length without a body.
TEST_F(FramingTest, LargeFilesArriveWholeAndHeadStaysEmpty) {
  for (std::size_t size : {std::size_t{20 * 1024}, std::size_t{3 * 1024 * 1024 + 7}}) {
    std::string content(size, '\0');
    // The i / 7 term keeps the pattern from repeating every 256 bytes: index 0 gives 0 while index
    // 256 gives 36. A lost or shifted block therefore shows up in the comparison.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    // The second round overwrites the same name, so the server must send the file as it is now and
    // not as it was in the first round.
    root.write("large.bin", content);
    auto result = testing::sendRequest(port, testing::getRequest("/large.bin", port));
    auto response = testing::parseResponse(result.received);
    ASSERT_TRUE(response) << size;
    EXPECT_EQ(response->status, 200) << size;
    // The line ends on both sides make the whole number match: 20480 is not found inside 204800.
    EXPECT_NE(response->head.find("\r\nContent-Length: " + std::to_string(size) + "\r\n"),
              std::string::npos)
        << size;
    // Compared inside EXPECT_TRUE so that a failure prints two sizes instead of megabytes of
    // content.
    EXPECT_TRUE(response->body == content) << size << " bytes came as " << response->body.size();

    auto head = testing::sendRequest(port, "HEAD /large.bin HTTP/1.1\r\n" + host() + "\r\n");
    auto headResponse = testing::parseResponse(head.received);
    ASSERT_TRUE(headResponse) << size;
    EXPECT_NE(headResponse->head.find("\r\nContent-Length: " + std::to_string(size) + "\r\n"),
              std::string::npos)
        << size;
    EXPECT_EQ(headResponse->body, "") << size;
  }
}

}  // namespace
}  // namespace vesmiro::server

// Where the application's page may go, in a real WebKit web view: what stays, what the
// desktop's default programs get and what is refused.

#include "page_coordinator_fixture.h"
#include "page_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace vesmiro::testing {
namespace {

using Pages = std::map<std::string, std::string>;

// A loopback listener that only counts the connections made to it: an https frame allowed to
// load connects (its handshake then fails), a refused one never does.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] {
      while (!stopping_) {
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, 50) <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++connections_;
        ::close(client);
      }
    });
  }
  ~ConnectionCounter() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int connections() const { return connections_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> connections_ = 0;
  std::thread thread_;
};

class NavigationPolicyTest : public PageCoordinatorFixture {};

// How long a refused navigation is given to show that nothing happens.
constexpr auto kQuiet = std::chrono::milliseconds(1500);

TEST_F(NavigationPolicyTest, LinksStayLeaveOrAreRefusedByTheirAddress) {
  PageServer server(
      Pages{{"/index.html", "<title>start</title>"}, {"/zwei.html", "<title>zwei</title>"}});
  PageServer other(Pages{{"/index.html", "<title>fremd</title>"}});
  const std::string local = "http://localhost:" + std::to_string(server.port());
  const std::string foreignPort = "http://localhost:" + std::to_string(other.port());
  const std::string https = "https://localhost:" + std::to_string(other.port()) + "/seite";

  enum Outcome { loads, handedOn, stays };
  struct Case {
    std::string name;
    std::string script;  // what the page does
    Outcome outcome;
    std::string expected;  // the address that loads or is handed on
  };
  auto click = [](const std::string& href) {
    return "const a=document.createElement('a');a.href='" + href +
           "';document.body.appendChild(a);a.click();";
  };
  const Case cases[] = {
      {"same port", click(local + "/zwei.html"), loads, local + "/zwei.html"},
      {"other port", click(foreignPort + "/index.html"), handedOn, foreignPort + "/index.html"},
      {"https link", click(https), handedOn, https},
      {"window.open", "window.open('" + https + "')", handedOn, https},
      {"mailto", click("mailto:info@example.test"), handedOn, "mailto:info@example.test"},
      {"tel", click("tel:+4930123456"), handedOn, "tel:+4930123456"},
      {"about:blank", click("about:blank"), loads, "about:blank"},
      {"blob",
       "const u=URL.createObjectURL(new Blob(['<title>blob</title>'],{type:'text/html'}));" +
           click("'+u+'"),
       loads, "blob:"},
      {"data", click("data:text/html,<title>daten</title>"), stays, ""},
      {"file", click("file:///etc/hostname"), stays, ""},
      {"vesmiro", click("vesmiro://irgendwas"), stays, ""},
      {"scanner", click("vesmiroapp://scanner?u=abc"), stays, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(local + "/index.html", server.port());
    const std::string start = uri();
    auto handedBefore = workspace_.openedUrls().size();
    run(c.script);
    switch (c.outcome) {
      case loads:
        ASSERT_TRUE(spinMainLoop([&] { return uri() != start; }));
        EXPECT_TRUE(uri().starts_with(c.expected)) << uri();
        EXPECT_EQ(workspace_.openedUrls().size(), handedBefore);
        break;
      case handedOn:
        ASSERT_TRUE(spinMainLoop([&] { return workspace_.openedUrls().size() > handedBefore; }));
        EXPECT_EQ(workspace_.openedUrls().back(), c.expected);
        spinMainLoop([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(uri(), start);
        break;
      case stays:
        spinMainLoop([] { return false; }, kQuiet);
        EXPECT_EQ(uri(), start);
        EXPECT_EQ(workspace_.openedUrls().size(), handedBefore);
        break;
    }
  }
  EXPECT_TRUE(other.headersFor("/index.html").empty()) << "a foreign page was fetched";
}

TEST_F(NavigationPolicyTest, OnlyThePaymentProvidersFrameLoads) {
  ConnectionCounter payment;
  ConnectionCounter foreign;
  PageServer server(
      Pages{{"/index.html", "<iframe src=\"https://127.0.0.1:" + std::to_string(payment.port()) +
                                "/zahlung\"></iframe><iframe src=\"https://localhost:" +
                                std::to_string(foreign.port()) + "/fremd\"></iframe>"}});
  open("http://localhost:" + std::to_string(server.port()) + "/index.html", server.port());
  EXPECT_TRUE(spinMainLoop([&] { return payment.connections() > 0; }));
  spinMainLoop([] { return false; }, kQuiet);
  EXPECT_EQ(foreign.connections(), 0);
  EXPECT_TRUE(workspace_.openedUrls().empty());
}

}  // namespace
}  // namespace vesmiro::testing

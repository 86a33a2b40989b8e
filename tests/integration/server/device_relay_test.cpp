/*
 * Runs the device relay over real loopback sockets and checks both its HTTP answer and how long it
 * took. A test starts a scripted device, or picks a port that refuses or ignores connections, and
 * gives the port to relayTo, whose resolver sends the relay there whatever host the JSON names.
 * The answer comes back through the promise in AnswerSlot and is parsed into an Outcome. The fake
 * device works on a thread of its own, so the lines it records are read under a lock. The timing
 * checks depend on the slack handed to relayTo, which is 4 s unless a test shortens it.
 */
#include "server/device_relay.h"

#include "platform/testing/switchable_local_network.h"
#include "support/loopback.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace vesmiro::server {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// A loopback socket listening on a port of its own; `backlog` 0 and no accept() make a device
// that never answers a connection attempt once its queue is full.
int listenOnLoopback(int backlog, std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 from the value initialisation, so the kernel picks a free port and
  // getsockname reads back which one.
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, backlog) != 0)
    throw std::runtime_error("cannot listen on loopback");
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// A device with a line-based text interface on a loopback port: it reads lines ended by CR and
// answers each with what `reply` gives (nothing, for a silent device).
class FakeLineDevice {
 public:
  // The socket listens before the thread starts, so port() is valid and a client can connect as
  // soon as the constructor returns.
  explicit FakeLineDevice(std::function<std::string(const std::string&)> reply)
      : reply_(std::move(reply)) {
    fd_ = listenOnLoopback(4, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeLineDevice() {
    // The order matters: the flag ends the poll loops at their next 20 ms time-out, the join waits
    // for that, and only then is the descriptor closed that the thread was using.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Serves a single client; when that connection ends the thread ends too, so a device object is
  // good for one relayed request.
  void serve() {
    pollfd listening{fd_, POLLIN, 0};
    while (!stop_ && ::poll(&listening, 1, 20) == 0) {
    }
    // Without a waiting client accept() would block, and the join in the destructor would never
    // return.
    if (stop_) return;
    int client = ::accept(fd_, nullptr, nullptr);
    std::string pending;
    char chunk[512];
    while (!stop_) {
      pollfd readable{client, POLLIN, 0};
      if (::poll(&readable, 1, 20) <= 0) continue;
      ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(n));
      // One read may bring several lines or only part of one: "a\rb\rc" yields a and b here and
      // leaves c in pending until its CR arrives.
      for (std::size_t end; (end = pending.find('\r')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        }
        // The lock is released by now, so a slow reply does not hold up a test calling lines().
        std::string answer = reply_(line);
        // MSG_NOSIGNAL turns a write to a connection the relay has already closed into an error
        // instead of a SIGPIPE, which would end the test program.
        if (!answer.empty()) ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    }
    ::close(client);
  }

  std::function<std::string(const std::string&)> reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// A port whose accept queue is full, so a further connection attempt is never answered.
class UnansweringPort {
 public:
  UnansweringPort() {
    fd_ = listenOnLoopback(0, port_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    // Connects one socket at a time until one stays unfinished for 200 ms, the sign that the queue
    // is full. Eight tries bound the loop; if each of them finishes, full_ stays false, so a test
    // has to check full() before relying on the port.
    for (int i = 0; i < 8; ++i) {
      int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      // Kept open until the destructor, because these connections are what keeps the queue full.
      clients_.push_back(client);
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      pollfd done{client, POLLOUT, 0};
      if (::poll(&done, 1, 200) == 0) {
        full_ = true;
        break;
      }
    }
  }
  ~UnansweringPort() {
    for (int client : clients_) ::close(client);
    ::close(fd_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] bool full() const { return full_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool full_ = false;
  std::vector<int> clients_;
};

// Keeps the one answer that the relay sends from its device queue.
class AnswerSlot : public Connection {
 public:
  // A promise takes one value, so a second send, or a cancel after a send, throws
  // std::future_error.
  void send(std::string bytes) override { promise_.set_value(std::move(bytes)); }
  void cancel() override { promise_.set_value(""); }
  // Can be called once, as get_future throws the second time. The 20 s limit keeps a relay that
  // never answers from hanging the run.
  std::string wait() {
    auto future = promise_.get_future();
    if (future.wait_for(20s) != std::future_status::ready) return "no answer";
    return future.get();
  }

 private:
  std::promise<std::string> promise_;
};

// status stays 0 and body stays null when the relay's bytes do not parse as a response.
struct Outcome {
  int status = 0;
  json body;
  std::chrono::milliseconds took{};
};

// Relays `body` through a relay that dials 127.0.0.1:`port` whatever the request names.
Outcome relayTo(std::uint16_t port, const std::string& body, bool denied = false,
                std::chrono::milliseconds slack = 4s) {
  // Declared before the relay that is built on it, so it is destroyed after the relay.
  platform::testing::SwitchableLocalNetworkAccess localNetwork(denied);
  DeviceRelay relay(
      localNetwork,
      [port](const DeviceRequest&) {
        return asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port);
      },
      DeviceRelayOptions{.deadlineSlack = slack});
  auto slot = std::make_shared<AnswerSlot>();
  ApiRequest request;
  request.line.method = "POST";
  request.body = body;
  // Taken before relay() is called, so took covers dialling, every wait and the hand-over back to
  // this thread.
  auto start = std::chrono::steady_clock::now();
  relay.relay(slot, request);
  auto raw = slot->wait();
  Outcome outcome;
  outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  auto response = testing::parseResponse(raw);
  if (!response) return outcome;
  outcome.status = response->status;
  // With exceptions switched off, a body that is not JSON becomes a discarded value and the test's
  // comparison fails, instead of the parse throwing.
  outcome.body = json::parse(response->body, nullptr, false);
  if (response->status == 502) {
    EXPECT_TRUE(response->head.starts_with("HTTP/1.1 502 OK\r\n")) << response->head;
  }
  return outcome;
}

TEST(DeviceRelay, EachLineGetsWhatTheDevicePrintedSplitIntoLines) {
  // The first answer mixes CRLF, bare LF and an empty line: "a\r\nb\n\nc" must give a, b and c,
  // the empty line dropped and c counted although no line end follows it.
  FakeLineDevice device([](const std::string& line) -> std::string {
    if (line == "status") return "a\r\nb\n\nc";
    if (line == "ver") return "1.2\r";
    return "";
  });
  auto outcome =
      relayTo(device.port(), R"({"host":"192.168.0.20","port":23,"lines":["status","ver","mute"],)"
                             R"("waitMs":100})");
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.body, json::parse(R"({"antworten":[["a","b","c"],["1.2"],[]]})"));
  EXPECT_EQ(device.lines(), (std::vector<std::string>{"status", "ver", "mute"}));
}

TEST(DeviceRelay, ADeviceThatPrintsWithoutEndIsCappedInTotal) {
  FakeLineDevice device([](const std::string&) {
    std::string flood;
    // Each reply comes to 228,890 bytes, line ends included.
    for (int i = 0; i < 20'000; ++i) flood += "line " + std::to_string(i) + "\r\n";
    return flood;
  });
  auto outcome =
      relayTo(device.port(), R"({"host":"192.168.0.20","port":23,"lines":["a","b"],"waitMs":200})");
  ASSERT_EQ(outcome.status, 200);
  // Adds up both answers, with one byte per line for its end, since the cap holds for the whole
  // exchange and not for each answer.
  std::size_t bytes = 0;
  for (const auto& answer : outcome.body["antworten"])
    for (const auto& line : answer) bytes += line.get<std::string>().size() + 1;
  EXPECT_GT(bytes, kMaxDeviceReplyBytes / 2);
  EXPECT_LE(bytes, kMaxDeviceReplyBytes);
  EXPECT_EQ(outcome.body["antworten"][0][0], "line 0");
}

TEST(DeviceRelay, SilentDeviceGivesOneEmptyAnswerPerLine) {
  FakeLineDevice device([](const std::string&) { return std::string(); });
  auto outcome =
      relayTo(device.port(), R"({"host":"10.0.0.5","port":23,"lines":["a","b"],"waitMs":50})");
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.body, json::parse(R"({"antworten":[[],[]]})"));
}

TEST(DeviceRelay, RefusedConnectionIsUnreachableAtOnce) {
  std::uint16_t closed = testing::freePort();
  auto outcome = relayTo(closed, R"({"host":"10.0.0.5","port":23,"lines":["a"]})");
  EXPECT_EQ(outcome.status, 502);
  EXPECT_EQ(outcome.body, json::parse(R"({"fehler":"Gerät nicht erreichbar."})"));
  // Less than the 4 s of default slack, so the answer came from the refusal and not from the
  // deadline.
  EXPECT_LT(outcome.took, 3s);
}

TEST(DeviceRelay, DeviceThatNeverAcceptsIsUnreachableAtTheDeadline) {
  UnansweringPort silent;
  ASSERT_TRUE(silent.full()) << "the loopback accept queue never filled";
  // Three lines of 400 ms: 1200 / 1000 = 1 whole second, plus the shortened slack.
  auto outcome =
      relayTo(silent.port(), R"({"host":"10.0.0.5","port":23,"lines":["a","b","c"],"waitMs":400})",
              false, 300ms);
  EXPECT_EQ(outcome.status, 502);
  EXPECT_EQ(outcome.body, json::parse(R"({"fehler":"Gerät nicht erreichbar."})"));
  EXPECT_GE(outcome.took, 1300ms);
  EXPECT_LT(outcome.took, 3s);
}

TEST(DeviceRelay, DeniedLocalNetworkIsNamedAtTheDeadline) {
  // A closed port again, but with access denied the relay does not report the refusal at once: it
  // holds its answer for at least the 300 ms of slack and then names the denial.
  std::uint16_t closed = testing::freePort();
  auto outcome =
      relayTo(closed, R"({"host":"172.20.0.5","port":23,"lines":["a"]})", /*denied=*/true, 300ms);
  EXPECT_EQ(outcome.status, 502);
  EXPECT_EQ(outcome.body["fehler"], kLocalNetworkDeniedText);
  EXPECT_GE(outcome.took, 300ms);
}

TEST(DeviceRelay, InvalidRequestIsAnsweredWithoutDialling) {
  FakeLineDevice device([](const std::string&) { return std::string("x"); });
  auto outcome = relayTo(device.port(), R"({"host":"8.8.8.8","port":23,"lines":["a"]})");
  EXPECT_EQ(outcome.status, 400);
  EXPECT_EQ(outcome.body["fehler"], kPrivateNetworkOnlyText);
  EXPECT_TRUE(device.lines().empty());
}

}  // namespace
}  // namespace vesmiro::server

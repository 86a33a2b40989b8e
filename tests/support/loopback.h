#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesmiro::testing {

// A port that was free a moment ago on 127.0.0.1 (and ::1 where the machine has it).
[[nodiscard]] std::uint16_t freePort();
// `count` distinct ports that were free a moment ago.
[[nodiscard]] std::vector<std::uint16_t> freePorts(std::size_t count);

// Holds a port by listening on it, the way another program would, until destroyed.
class PortHolder {
 public:
  enum class Family { IPv4, IPv6 };
  PortHolder(std::uint16_t port, Family family = Family::IPv4);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  [[nodiscard]] bool holding() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Exchange {
  std::string received;  // every byte the server sent
  bool closedByServer = false;
  bool connected = false;
};

struct ExchangeOptions {
  // Sends the request in pieces of this size with a short pause between them; 0 sends it whole.
  std::size_t pieceSize = 0;
  std::chrono::milliseconds pauseBetweenPieces{1};
  // Closes our sending side after the request, so the server sees the end of the stream.
  bool finishSending = false;
  // How long to wait for the server to answer and close.
  std::chrono::milliseconds timeout{5000};
};

// Connects to 127.0.0.1:port, sends `request` and reads until the server closes or the time-out
// passes. Loopback only, by construction.
[[nodiscard]] Exchange sendRequest(std::uint16_t port, std::string_view request,
                                   ExchangeOptions options = {});
// The same over [::1].
[[nodiscard]] Exchange sendRequest6(std::uint16_t port, std::string_view request,
                                    ExchangeOptions options = {});

// An answer split into its parts.
struct Response {
  int status = 0;
  std::string head;  // status line and header lines, without the blank line
  std::string body;
};
// Splits the raw bytes of one answer; none when they hold no complete header.
[[nodiscard]] std::optional<Response> parseResponse(std::string_view raw);

// True when a TCP connection to 127.0.0.1:port is accepted.
[[nodiscard]] bool acceptsConnections(std::uint16_t port);

// A raw connection to 127.0.0.1:port that the test drives byte by byte and that stays open
// until destroyed. `from` is the loopback address it comes from, so one machine can play several
// devices on the network.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port, const char* from = "127.0.0.1");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  void send(std::string_view bytes);
  // Everything until the server closes, or what came within `timeout`.
  std::string readUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  [[nodiscard]] bool closedByServer() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

// A GET request for `path` with the host header the server accepts.
[[nodiscard]] std::string getRequest(std::string_view path, std::uint16_t port,
                                     std::string_view extraHeaders = {});

// Polls `condition` every 20 ms until it holds or `timeout` passes; answers the last result.
// Every wait on another process is bounded by it, so a hung program fails a test instead of
// stalling the run.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vesmiro::testing

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace vesmiro::testing {

// One answer as it came over the wire.
struct RawResponse {
  int status = 0;
  std::string head;  // status line and header lines, CRLF-separated, without the blank line
  std::string body;
};

// Sends `request` as given to 127.0.0.1:`port` and reads one answer (by Content-Length, or
// to the end of the connection). None when nothing answered within `timeout`.
[[nodiscard]] std::optional<RawResponse> exchangeOnLoopback(
    std::uint16_t port, const std::string& request,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True when something accepts TCP connections on 127.0.0.1:`port`.
[[nodiscard]] bool acceptsOnLoopback(std::uint16_t port);

// Polls `condition` every 100 ms until it holds or `timeout` passes; answers the last result.
// Every wait of the end-to-end tests is bounded by it, so a hung program fails a test instead
// of stalling the run.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A listening socket on 127.0.0.1, which keeps its port taken while it lives.
class LoopbackListener {
 public:
  // Port 0 takes any free port. `ok()` is false when the port could not be bound.
  explicit LoopbackListener(std::uint16_t port = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port that was free on 127.0.0.1 and [::1] a moment ago.
[[nodiscard]] std::uint16_t freeLoopbackPort();

}  // namespace vesmiro::testing


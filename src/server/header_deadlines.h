#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>

namespace vesmiro::server {

class ClientConnection;

// The connections whose request header has not come yet, and the time each has for it. A
// connection that has not sent its whole header by then is closed without an answer. Every
// connection gets the same time-out, so deadlines come in order: one queue and one timer serve
// them all. Lives on the server queue.
class HeaderDeadlines {
 public:
  HeaderDeadlines(asio::io_context& context, std::chrono::milliseconds timeout);

  // The connection starts waiting for its header now.
  void add(ClientConnection& connection);
  // The connection waits no more: its header came, or it closed.
  void remove(std::uint64_t id) { waiting_.erase(id); }
  // The loopback connection that has waited longest, if one waits.
  [[nodiscard]] ClientConnection* oldestWaitingLoopback() const;

 private:
  void arm();

  std::chrono::milliseconds timeout_;
  // Waiting connections by id; a connection removes itself before it goes away.
  std::unordered_map<std::uint64_t, ClientConnection*> waiting_;
  // In the order the connections came. Entries of connections that stopped waiting stay until
  // they surface at the front.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> deadlines_;
  asio::steady_timer sweep_;
  bool armed_ = false;
};

}  // namespace vesmiro::server

#include "server/header_deadlines.h"

#include "server/client_connection.h"

namespace vesmiro::server {

HeaderDeadlines::HeaderDeadlines(asio::io_context& context, std::chrono::milliseconds timeout)
    : timeout_(timeout), sweep_(context) {}

void HeaderDeadlines::add(ClientConnection& connection) {
  waiting_.emplace(connection.id(), &connection);
  // Entries of connections whose header came are dropped from the front as they surface, which
  // keeps the queue short under load.
  while (!deadlines_.empty() && !waiting_.contains(deadlines_.front().second))
    deadlines_.pop_front();
  deadlines_.push_back({std::chrono::steady_clock::now() + timeout_, connection.id()});
  if (!armed_) arm();
}

ClientConnection* HeaderDeadlines::oldestWaitingLoopback() const {
  // The deadlines list the connections in the order they came.
  for (const auto& [deadline, id] : deadlines_) {
    auto waiting = waiting_.find(id);
    if (waiting != waiting_.end() && !waiting->second->lan()) return waiting->second;
  }
  return nullptr;
}

void HeaderDeadlines::arm() {
  // The timer is set once and then follows the queue from its own callback; a deadline that was
  // dropped early only makes it wake once for nothing. Setting it per connection would cost a
  // system call each time.
  armed_ = true;
  sweep_.expires_at(deadlines_.front().first);
  sweep_.async_wait([this](const std::error_code& error) {
    armed_ = false;
    if (error) return;
    auto now = std::chrono::steady_clock::now();
    while (!deadlines_.empty() && deadlines_.front().first <= now) {
      auto waiting = waiting_.find(deadlines_.front().second);
      deadlines_.pop_front();
      // Closing keeps the connection alive through its own pending callbacks.
      if (waiting != waiting_.end()) waiting->second->close();
    }
    if (!deadlines_.empty()) arm();
  });
}

}  // namespace vesmiro::server

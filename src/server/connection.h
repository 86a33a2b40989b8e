#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vesmiro::server {

// One accepted connection, as the answer writers and the router see it: one request comes in,
// one answer goes out, then the connection is closed. Handlers that answer later keep the
// pointer until then.
class Connection {
 public:
  virtual ~Connection() = default;
  // Hands the whole answer to the peer in one send and closes the connection once the send
  // has been processed, successfully or not.
  virtual void send(std::string bytes) = 0;
  // Closes the connection without an answer.
  virtual void cancel() = 0;
  // Sends the pieces as one answer, as `send` does. A connection that can hand them to the
  // peer without joining them first does so: a delivered scan is up to 200 MiB, and joining it
  // with its header would hold it twice.
  virtual void sendPieces(std::vector<std::string> pieces) {
    std::string joined;
    std::size_t size = 0;
    for (const auto& piece : pieces) size += piece.size();
    joined.reserve(size);
    for (const auto& piece : pieces) joined += piece;
    send(std::move(joined));
  }
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace vesmiro::server

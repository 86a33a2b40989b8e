#pragma once

#include <memory>
#include <string>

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
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace vesmiro::server

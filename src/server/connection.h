#pragma once

#include "support/unique_fd.h"

#include <cstddef>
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
  // Sends `head`, then the first `length` bytes of the open file `file`, and closes like
  // send(). A socket lets the kernel copy the file; this default reads it into memory first.
  // A file that turned out shorter than `length` ends the answer early.
  virtual void sendFile(std::string head, support::UniqueFd file, std::size_t length);
  // Closes the connection without an answer.
  virtual void cancel() = 0;
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace vesmiro::server

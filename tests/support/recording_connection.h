#pragma once

#include "server/connection.h"

#include <memory>
#include <optional>
#include <string>

namespace vesmiro::testing {

// A connection that keeps what the server sent instead of writing it to a socket. The router and
// the answer writers speak to nothing but this interface, so what they produce is exactly what a
// socket would carry.
class RecordingConnection : public server::Connection {
 public:
  void send(std::string bytes) override {
    ++sends;
    sent = std::move(bytes);
  }
  void cancel() override { cancelled = true; }

  std::optional<std::string> sent;
  int sends = 0;
  bool cancelled = false;
};

inline std::shared_ptr<RecordingConnection> makeRecordingConnection() {
  return std::make_shared<RecordingConnection>();
}

}  // namespace vesmiro::testing

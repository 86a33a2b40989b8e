#pragma once

#include "support/serial_queue.h"
#include "support/unique_fd.h"

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

namespace vesmiro::server {

// One listening socket and its accept loop, on the server queue.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Takes each accepted connection's descriptor, non-blocking and close-on-exec.
  using Accepted = std::function<void(support::UniqueFd fd, const Listener& listener)>;
  // Runs when the listener fails while serving; it is not closed yet.
  using Failed = std::function<void(const std::shared_ptr<Listener>& listener)>;

  // `lan`: the listener for phone uploads, which is open to the network.
  Listener(support::SerialQueue& queue, std::uint16_t port, asio::ip::tcp protocol,
           bool lan = false);

  // Makes the socket, close-on-exec from the start: the web view's helper processes are
  // spawned while the server runs and must not inherit its listeners, or a port would stay
  // taken after the server closed it.
  [[nodiscard]] std::error_code open();
  [[nodiscard]] std::error_code setV6Only(bool only);
  [[nodiscard]] std::error_code bindAndListen(const asio::ip::tcp::endpoint& endpoint);
  // Takes connections until the listener is closed, a batch per wake-up.
  void serve(Accepted accepted, Failed failed);
  void close();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] const asio::ip::tcp& protocol() const { return protocol_; }
  [[nodiscard]] bool lan() const { return lan_; }

 private:
  void acceptWhenReady();

  support::SerialQueue& queue_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_;
  asio::ip::tcp protocol_;
  bool lan_;
  Accepted accepted_;
  Failed failed_;
};

}  // namespace vesmiro::server

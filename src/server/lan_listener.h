#pragma once

#include "server/listener.h"
#include "support/serial_queue.h"

#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::server {

class LanRoutes;

// The listener for phone uploads. It is open to the network, so it opens when a handoff asks
// for it, binds to the address the phone is sent to, and closes once no upload may come any
// more. Lives on the server queue.
class LanListener {
 public:
  struct Settings {
    // The ports in the order tried.
    std::vector<std::uint16_t> ports;
    // How often the listener asks whether an upload may still come.
    std::chrono::milliseconds idleCheck;
  };
  using Waiter = std::function<void(std::optional<std::uint16_t>)>;

  // `routes` says whether uploads may still come; none means they never do.
  LanListener(support::SerialQueue& queue, Settings settings, LanRoutes* routes,
              Listener::Accepted accepted);

  // Calls `waiter` with the port once the listener serves on `address`, or with none when none
  // of the ports could be opened. Where `address` cannot be bound, the listener takes all
  // addresses.
  void whenReady(std::string address, Waiter waiter);

 private:
  void start(std::vector<std::uint16_t> ports);
  // None when the port cannot be bound on all addresses.
  [[nodiscard]] std::shared_ptr<Listener> bindAllAddresses(std::uint16_t port);
  void serve(const std::shared_ptr<Listener>& listener, std::vector<std::uint16_t> portsLeft);
  void failed(const std::shared_ptr<Listener>& listener);
  void callWaiters(std::optional<std::uint16_t> port);
  void watchSessions();
  void close();

  support::SerialQueue& queue_;
  Settings settings_;
  LanRoutes* routes_;
  Listener::Accepted accepted_;

  std::shared_ptr<Listener> listener_;
  std::uint16_t port_ = 0;
  // The address the listener was asked to bind to, and whether it had to take all of them.
  std::string address_;
  bool onAllAddresses_ = false;
  // The ports after the serving one, tried when it fails.
  std::vector<std::uint16_t> portsLeft_;
  std::vector<Waiter> waiters_;
  asio::steady_timer idleTimer_;
};

}  // namespace vesmiro::server

#include "server/lan_listener.h"

#include "server/router.h"

#include <cerrno>

namespace vesmiro::server {

LanListener::LanListener(support::SerialQueue& queue, Settings settings, LanRoutes* routes,
                         Listener::Accepted accepted)
    : queue_(queue),
      settings_(std::move(settings)),
      routes_(routes),
      accepted_(std::move(accepted)),
      idleTimer_(queue.context()) {}

void LanListener::whenReady(std::string address, Waiter waiter) {
  // The machine's address changed since the listener opened: links to the old one cannot be
  // reached any more, so the listener moves to the new one.
  if (listener_ && port_ != 0 && address != address_ && waiters_.empty()) close();
  if (listener_ && port_ != 0) {
    waiter(port_);
    return;
  }
  waiters_.push_back(std::move(waiter));
  if (!listener_) {
    address_ = std::move(address);
    start(settings_.ports);
  }
}

void LanListener::start(std::vector<std::uint16_t> ports) {
  while (!ports.empty()) {
    std::uint16_t port = ports.front();
    ports.erase(ports.begin());
    // Bound to the advertised address, the listener is not reachable from the machine's other
    // networks. An address that is not (or no longer) the machine's own leaves the listener on
    // all addresses, as a port already taken there moves it to the next port.
    std::error_code parsed;
    auto own = asio::ip::make_address_v4(address_, parsed);
    if (!parsed && !onAllAddresses_) {
      auto listener = std::make_shared<Listener>(queue_, port, asio::ip::tcp::v4(), true);
      std::error_code error = listener->open();
      if (!error) error = listener->bindAndListen({own, port});
      if (!error) return serve(listener, std::move(ports));
      listener->close();
      if (error != std::error_code(EADDRNOTAVAIL, asio::system_category())) continue;
      onAllAddresses_ = true;
    }
    if (auto listener = bindAllAddresses(port)) return serve(listener, std::move(ports));
  }
  callWaiters(std::nullopt);
}

std::shared_ptr<Listener> LanListener::bindAllAddresses(std::uint16_t port) {
  // One dual-stack socket takes the phone's IPv4 and IPv6 connections alike; where the
  // machine has no IPv6, an IPv4 socket does.
  auto listener = std::make_shared<Listener>(queue_, port, asio::ip::tcp::v6(), true);
  if (listener->open()) {
    listener = std::make_shared<Listener>(queue_, port, asio::ip::tcp::v4(), true);
    if (listener->open()) return nullptr;
  }
  std::error_code error;
  if (listener->protocol() == asio::ip::tcp::v6()) {
    error = listener->setV6Only(false);
    if (!error) error = listener->bindAndListen({asio::ip::address_v6::any(), port});
  } else {
    error = listener->bindAndListen({asio::ip::address_v4::any(), port});
  }
  if (!error) return listener;
  listener->close();
  return nullptr;
}

void LanListener::serve(const std::shared_ptr<Listener>& listener,
                        std::vector<std::uint16_t> portsLeft) {
  listener_ = listener;
  port_ = listener->port();
  portsLeft_ = std::move(portsLeft);
  listener->serve(accepted_, [this](const auto& failing) { failed(failing); });
  watchSessions();
  callWaiters(port_);
}

void LanListener::failed(const std::shared_ptr<Listener>& listener) {
  if (listener != listener_) return;
  // A listener that served once moves on to the ports after its own.
  close();
  start(std::move(portsLeft_));
}

void LanListener::callWaiters(std::optional<std::uint16_t> port) {
  // Waiters may ask for the listener again; they find it settled.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& waiter : waiters) waiter(port);
}

void LanListener::watchSessions() {
  idleTimer_.expires_after(settings_.idleCheck);
  idleTimer_.async_wait([this](const std::error_code& error) {
    if (error || !listener_) return;
    // The listener is open to the whole network, so it stays open only while a phone may still
    // have something to send; the next handoff opens it again.
    if (routes_ && routes_->sessionsLive())
      watchSessions();
    else
      close();
  });
}

void LanListener::close() {
  onAllAddresses_ = false;
  if (listener_) listener_->close();
  listener_.reset();
  port_ = 0;
}

}  // namespace vesmiro::server

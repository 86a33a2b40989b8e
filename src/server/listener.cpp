#include "server/listener.h"

#include <asio/ip/v6_only.hpp>

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace vesmiro::server {

namespace {

// Connections taken from the backlog in one wake-up of a listener.
constexpr int kAcceptBatch = 64;

// Accept errors that say nothing about the listener itself: the peer gave up, or the process
// ran out of descriptors or memory for a moment. The listener goes on accepting.
bool isTransientAcceptError(const std::error_code& error) {
  // Asio reports system errors in its own category, which does not compare equal to std::errc.
  if (error.category() != asio::system_category()) return false;
  switch (error.value()) {
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EINTR:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

}  // namespace

Listener::Listener(support::SerialQueue& queue, std::uint16_t port, asio::ip::tcp protocol,
                   bool lan)
    : queue_(queue), acceptor_(queue.context()), port_(port), protocol_(protocol), lan_(lan) {}

std::error_code Listener::open() {
  std::error_code error;
  support::UniqueFd fd(::socket(protocol_.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {errno, asio::system_category()};
  acceptor_.assign(protocol_, fd.get(), error);
  // The acceptor closes the socket from now on; when it could not take it, `fd` does.
  if (!error) (void)fd.release();
  return error;
}

std::error_code Listener::setV6Only(bool only) {
  std::error_code error;
  acceptor_.set_option(asio::ip::v6_only(only), error);
  return error;
}

// Every listener binds with address reuse. The server closes its connections itself, so each
// answered request leaves a socket in TIME_WAIT on the listener's port for a minute; without
// reuse a program started again within that minute could not bind and would take its own old
// connections for another program. Reuse does not let a bind through past a socket that really
// listens there (Linux refuses that unless both sides ask for SO_REUSEPORT), so "address in use"
// after this still means another program holds the port.
std::error_code Listener::bindAndListen(const asio::ip::tcp::endpoint& endpoint) {
  std::error_code error;
  acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  return error;
}

void Listener::serve(Accepted accepted, Failed failed) {
  accepted_ = std::move(accepted);
  failed_ = std::move(failed);
  acceptWhenReady();
}

void Listener::close() {
  std::error_code ignored;
  acceptor_.close(ignored);
}

void Listener::acceptWhenReady() {
  acceptor_.async_wait(
      asio::socket_base::wait_read, [self = shared_from_this()](const std::error_code& waitError) {
        if (!self->acceptor_.is_open() || waitError == asio::error::operation_aborted) return;
        if (waitError) return self->failed_(self);
        // Take every connection that is waiting, a bounded batch per wake-up so a flood on one
        // listener cannot starve the other callbacks of the queue.
        for (int taken = 0; taken < kAcceptBatch; ++taken) {
          support::UniqueFd fd(::accept4(self->acceptor_.native_handle(), nullptr, nullptr,
                                         SOCK_CLOEXEC | SOCK_NONBLOCK));
          if (fd.valid()) {
            self->accepted_(std::move(fd), *self);
            continue;
          }
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          std::error_code error(errno, asio::system_category());
          if (!isTransientAcceptError(error)) return self->failed_(self);
          // Give the system a moment to free descriptors rather than spinning.
          self->queue_.postAfter(std::chrono::milliseconds(50), [self] {
            if (self->acceptor_.is_open()) self->acceptWhenReady();
          });
          return;
        }
        self->acceptWhenReady();
      });
}

}  // namespace vesmiro::server

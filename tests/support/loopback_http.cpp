#include "support/loopback_http.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesmiro::testing {

namespace {

int connectLoopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool bindable(int family, std::uint16_t port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int result = -1;
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ::close(fd);
  // No IPv6 loopback at all is fine: the server then serves on IPv4 alone.
  return result == 0 || (family == AF_INET6 && errno == EADDRNOTAVAIL);
}

std::optional<std::size_t> contentLength(const std::string& head) {
  // Header names are case-insensitive (RFC 9110, section 5.1).
  std::string lower = head;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return std::nullopt;
  at += 17;
  while (at < lower.size() && lower[at] == ' ') ++at;
  std::size_t length = 0;
  auto [end, error] = std::from_chars(lower.data() + at, lower.data() + lower.size(), length);
  if (error != std::errc()) return std::nullopt;
  return length;
}

}  // namespace

std::optional<RawResponse> exchangeOnLoopback(std::uint16_t port, const std::string& request,
                                              std::chrono::milliseconds timeout) {
  int fd = connectLoopback(port);
  if (fd < 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;

  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t count = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    sent += static_cast<std::size_t>(count);
  }

  std::string received;
  std::optional<RawResponse> response;
  for (;;) {
    if (auto end = received.find("\r\n\r\n"); end != std::string::npos) {
      std::string head = received.substr(0, end);
      auto length = contentLength(head);
      if (length && received.size() >= end + 4 + *length) {
        response = RawResponse{0, head, received.substr(end + 4, *length)};
        break;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[16384];
    ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count < 0) break;
    if (count == 0) {  // the answer without a length ends with the connection
      if (auto end = received.find("\r\n\r\n"); end != std::string::npos)
        response = RawResponse{0, received.substr(0, end), received.substr(end + 4)};
      break;
    }
    received.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);

  if (response) {
    // "HTTP/1.1 200 OK": the code is the second field (RFC 9112, section 4).
    auto space = response->head.find(' ');
    if (space != std::string::npos)
      std::from_chars(response->head.data() + space + 1, response->head.data() + response->head.size(),
                      response->status);
  }
  return response;
}

bool acceptsOnLoopback(std::uint16_t port) {
  int fd = connectLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

LoopbackListener::LoopbackListener(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Connections of an earlier test linger in TIME_WAIT on the port; like the server, take the
  // port despite them. Linux still refuses it while another socket listens there.
  int reuse = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint16_t freeLoopbackPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::uint16_t port = LoopbackListener().port();
    if (port != 0 && bindable(AF_INET6, port)) return port;
  }
  return 0;
}

}  // namespace vesmiro::testing

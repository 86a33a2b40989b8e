#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <thread>

namespace vesmiro::testing {

namespace {

sockaddr_storage loopbackAddress(std::uint16_t port, bool ipv6, socklen_t& length) {
  sockaddr_storage storage{};
  if (ipv6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(port);
    address->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  }
  return storage;
}

int connectTo(std::uint16_t port, bool ipv6) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  socklen_t length;
  auto address = loopbackAddress(port, ipv6, length);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RawConnection::RawConnection(std::uint16_t port, const char* from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &source.sin_addr);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
  socklen_t length;
  auto address = loopbackAddress(port, false, length);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
}

RawConnection::~RawConnection() { ::close(fd_); }

void RawConnection::send(std::string_view bytes) {
  ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::string RawConnection::readUntilClosed(std::chrono::milliseconds timeout) {
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[65536];
  while (!closed_ && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, 10) <= 0) continue;
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0)
      closed_ = true;
    else
      received.append(chunk, static_cast<std::size_t>(n));
  }
  return received;
}

namespace {

Exchange exchangeOver(bool ipv6, std::uint16_t port, std::string_view request,
                      const ExchangeOptions& options) {
  Exchange result;
  int fd = connectTo(port, ipv6);
  if (fd < 0) return result;
  result.connected = true;
  std::size_t piece = options.pieceSize == 0 ? request.size() : options.pieceSize;
  for (std::size_t sent = 0; sent < request.size();) {
    std::size_t count = std::min(piece, request.size() - sent);
    ssize_t n = ::send(fd, request.data() + sent, count, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early; what it sent is still read below
    sent += static_cast<std::size_t>(n);
    if (options.pieceSize != 0 && sent < request.size())
      std::this_thread::sleep_for(options.pauseBetweenPieces);
  }
  if (options.finishSending) ::shutdown(fd, SHUT_WR);
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      result.closedByServer = true;
      break;
    }
    result.received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

int listenOn(std::uint16_t port, bool ipv6) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (ipv6) {
    int only = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  // Connections of an earlier run may linger in TIME_WAIT on a fixed port; they must not keep
  // a test from holding it. A port that something listens on is refused all the same.
  int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  socklen_t length;
  auto address = loopbackAddress(port, ipv6, length);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::uint16_t freePort() { return freePorts(1).front(); }

std::vector<std::uint16_t> freePorts(std::size_t count) {
  // Sockets stay open until all ports are chosen, so the kernel hands out distinct ones; each
  // must also be free on ::1, where the server binds its companion.
  std::vector<int> open;
  std::vector<std::uint16_t> ports;
  std::set<std::uint16_t> seen;
  while (ports.size() < count && open.size() < 100 + count) {
    int fd = listenOn(0, false);
    if (fd < 0) throw std::runtime_error("no free loopback port");
    open.push_back(fd);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    std::uint16_t port = ntohs(address.sin_port);
    int probe = listenOn(port, true);
    if (probe >= 0) ::close(probe);
    if (seen.insert(port).second) ports.push_back(port);
  }
  for (int fd : open) ::close(fd);
  return ports;
}

PortHolder::PortHolder(std::uint16_t port, Family family)
    : fd_(listenOn(port, family == Family::IPv6)) {}

PortHolder::~PortHolder() {
  if (fd_ >= 0) ::close(fd_);
}

Exchange sendRequest(std::uint16_t port, std::string_view request, ExchangeOptions options) {
  return exchangeOver(false, port, request, options);
}

Exchange sendRequest6(std::uint16_t port, std::string_view request, ExchangeOptions options) {
  return exchangeOver(true, port, request, options);
}

std::optional<Response> parseResponse(std::string_view raw) {
  std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string_view::npos || !raw.starts_with("HTTP/1.1 ") || raw.size() < 12)
    return std::nullopt;
  Response response;
  response.status = std::atoi(std::string(raw.substr(9, 3)).c_str());
  response.head = raw.substr(0, end);
  response.body = raw.substr(end + 4);
  return response;
}

bool acceptsConnections(std::uint16_t port) {
  int fd = connectTo(port, false);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string getRequest(std::string_view path, std::uint16_t port, std::string_view extraHeaders) {
  std::string request =
      "GET " + std::string(path) + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n";
  request += extraHeaders;
  request += "\r\n";
  return request;
}

}  // namespace vesmiro::testing

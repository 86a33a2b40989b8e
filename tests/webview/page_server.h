#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesmiro::testing {

// A listening socket on 127.0.0.1 at a port the system chose, which it writes to `port`.
[[nodiscard]] int listenOnLoopback(std::uint16_t& port);

// A tiny HTTP server on 127.0.0.1 for pages under test: it answers GET requests from a map of
// paths to HTML and keeps the header of every request it saw, so a test can ask what a page's
// fetch really sent. It serves without a content-security policy, so pages may frame each
// other across ports.
class PageServer {
 public:
  explicit PageServer(std::map<std::string, std::string> pages);
  ~PageServer();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // The request headers seen for `path` (the request target without its query), oldest first.
  [[nodiscard]] std::vector<std::string> headersFor(const std::string& path);

 private:
  void serve();

  std::map<std::string, std::string> pages_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::multimap<std::string, std::string> seen_;
  std::thread thread_;
};

}  // namespace vesmiro::testing

/*
 * Sends a head and a file as one answer, reading the file straight into the string behind the
 * head.
 */
#include "server/connection.h"

#include <cerrno>

namespace vesmiro::server {

void Connection::sendFile(std::string head, support::UniqueFd file, std::size_t length) {
  std::size_t start = head.size();
  head.resize_and_overwrite(start + length, [&](char* data, std::size_t) {
    std::size_t filled = 0;
    while (filled < length) {
      ssize_t got =
          ::pread(file.get(), data + start + filled, length - filled, static_cast<off_t>(filled));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    // Only the bytes really read count, so a shorter file leaves no unfilled tail.
    return start + filled;
  });
  send(std::move(head));
}

}  // namespace vesmiro::server

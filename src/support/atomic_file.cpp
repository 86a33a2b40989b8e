#include "support/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace vesmiro::support {

namespace {

std::unexpected<Failure> systemFailure(std::string_view what, const std::filesystem::path& path) {
  return fail(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

Expected<void> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                   mode_t mode) {
  std::filesystem::path temporary = target;
  temporary += ".teil";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return systemFailure("cannot create", temporary);
  // open() honours the umask; the caller's mode is what the file must end up with.
  if (::fchmod(fd, mode) != 0) {
    auto failure = systemFailure("cannot set the mode of", temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    return failure;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto failure = systemFailure("cannot write", temporary);
      ::close(fd);
      ::unlink(temporary.c_str());
      return failure;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto failure = systemFailure("cannot flush", temporary);
    ::unlink(temporary.c_str());
    return failure;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    auto failure = systemFailure("cannot replace", target);
    ::unlink(temporary.c_str());
    return failure;
  }
  return {};
}

Expected<std::string> readFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemFailure("cannot open", path);
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      auto failure = systemFailure("cannot read", path);
      ::close(fd);
      return failure;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace vesmiro::support

#include "support/atomic_file.h"

#include "support/crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace vesmiro::support {

namespace {

constexpr std::size_t kRandomNameBytes = 8;
// A name taken by someone else is passed over; that many in a row means something is wrong.
constexpr int kNameAttempts = 8;

std::unexpected<Failure> systemFailure(std::string_view what, const std::filesystem::path& path) {
  return fail(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

std::string randomTemporaryNamePart() {
  auto random = secureRandomBytes(kRandomNameBytes);
  // Without the system's randomness the name is still unique among our own writes; O_EXCL
  // keeps anything planted from being used.
  if (!random) return std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr));
  return lowerHex(*random);
}

PendingFile::PendingFile(UniqueFd fd, std::filesystem::path path, std::filesystem::path target)
    : fd_(std::move(fd)), path_(std::move(path)), target_(std::move(target)) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      committed_(std::exchange(other.committed_, true)) {}

PendingFile::~PendingFile() {
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

Expected<PendingFile> PendingFile::beside(const std::filesystem::path& target, mode_t mode,
                                          const TemporaryNamePart& namePart) {
  const std::filesystem::path folder =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  struct stat replaced {};
  const bool replacing = ::lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto path = folder / (target.filename().string() + "." + namePart() + ".teil");
    UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return systemFailure("cannot create", path);
    }
    PendingFile pending(std::move(fd), std::move(path), target);
    // open() honours the umask, which a file we replace or a private one must not depend on.
    const mode_t wanted = isPrivateMode(mode) ? mode : replacing ? replaced.st_mode : 0;
    if (wanted != 0 && ::fchmod(pending.fd(), wanted & 07777) != 0)
      return systemFailure("cannot set the mode of", pending.path());
    return pending;
  }
  errno = EEXIST;
  return systemFailure("cannot create a temporary file beside", target);
}

Expected<void> PendingFile::write(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemFailure("cannot write", path_);
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

Expected<void> PendingFile::commit() {
  if (::fsync(fd_.get()) != 0 || ::close(fd_.release()) != 0)
    return systemFailure("cannot flush", path_);
  if (::rename(path_.c_str(), target_.c_str()) != 0) return systemFailure("cannot replace", target_);
  committed_ = true;
  return {};
}

Expected<void> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                   mode_t mode, const TemporaryNamePart& namePart) {
  auto pending = PendingFile::beside(target, mode, namePart);
  if (!pending) return std::unexpected(pending.error());
  if (auto written = pending->write(bytes); !written) return written;
  return pending->commit();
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

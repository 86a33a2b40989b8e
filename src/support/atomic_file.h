#pragma once

#include "support/failure.h"
#include "support/unique_fd.h"

#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vesmiro::support {

// A mode without group or other bits marks a private file (secrets, keys, our own state): it
// always ends up with exactly that mode, whatever the file it replaces had.
[[nodiscard]] constexpr bool isPrivateMode(mode_t mode) { return (mode & 077) == 0; }

// The random part of a temporary file's name; tests pass their own to plant files there.
using TemporaryNamePart = std::function<std::string()>;
[[nodiscard]] std::string randomTemporaryNamePart();

// A new file beside `target` under a name nobody can foresee ("<name>.<random>.teil"), made
// with O_EXCL | O_NOFOLLOW so that nothing planted at that name (a symbolic link into another
// user's files) is ever opened. It is removed again unless `commit` renames it over the
// target. The new file gets the mode of the regular file it replaces, so that a user's own
// permissions survive; a new file gets `mode` less the umask, a private one exactly `mode`.
class PendingFile {
 public:
  [[nodiscard]] static Expected<PendingFile> beside(
      const std::filesystem::path& target, mode_t mode,
      const TemporaryNamePart& namePart = randomTemporaryNamePart);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] Expected<void> write(std::string_view bytes);
  // Flushes the bytes to disk and renames the file over its target.
  [[nodiscard]] Expected<void> commit();

 private:
  PendingFile(UniqueFd fd, std::filesystem::path path, std::filesystem::path target);
  UniqueFd fd_;
  std::filesystem::path path_;
  std::filesystem::path target_;
  bool committed_ = false;
};

// Writes `bytes` through a PendingFile, so a reader sees the old file or the new one and never
// a half-written one. `mode` as PendingFile takes it: 0600 for secrets, keys and our own state.
[[nodiscard]] Expected<void> writeFileAtomically(
    const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0644,
    const TemporaryNamePart& namePart = randomTemporaryNamePart);

// Reads a whole file; the failure carries the system's description.
[[nodiscard]] Expected<std::string> readFile(const std::filesystem::path& path);

}  // namespace vesmiro::support

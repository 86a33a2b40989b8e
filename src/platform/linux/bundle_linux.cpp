/*
 * Finds the program's own path and its web folder once, in the constructor, and answers version,
 * host and volume questions from build constants and the file system. The first source that
 * applies decides the folder, and programVolumeIsReadOnly rests on the path the constructor found.
 */
#include "platform/linux/bundle_linux.h"

#include "build_settings.h"
#include "support/external_hosts.h"

#include <sys/statvfs.h>
#include <cstdlib>
#include <system_error>

namespace vesmiro::platform::linux_backend {

namespace {

// A folder named by argument or environment is taken without a check that it exists; only the
// installed one is tested before the source tree takes over.
std::filesystem::path findWebRoot(const std::filesystem::path& program,
                                  const std::optional<std::filesystem::path>& argument) {
  std::error_code error;
  if (argument) return std::filesystem::absolute(*argument, error);
  if (const char* fromEnvironment = std::getenv("VESMIRO_WEB_ROOT");
      fromEnvironment != nullptr && fromEnvironment[0] != '\0')
    return std::filesystem::absolute(fromEnvironment, error);
  auto installed = (program.parent_path() / build::kInstalledWebRootFromBinary).lexically_normal();
  if (std::filesystem::is_directory(installed, error)) return installed;
  return build::kSourceWebRoot;
}

}  // namespace

LinuxBundle::LinuxBundle(std::optional<std::filesystem::path> webRootArgument) {
  std::error_code error;
  // On failure the path stays empty, which programVolumeIsReadOnly answers with nullopt.
  programPath_ = std::filesystem::read_symlink("/proc/self/exe", error);
  webRoot_ = findWebRoot(programPath_, webRootArgument);
}

std::optional<std::string> LinuxBundle::shortVersion() const {
  std::string version = build::kShortVersion;
  if (version.empty()) return std::nullopt;
  return version;
}

const ExternalHosts& LinuxBundle::externalHosts() const { return support::buildExternalHosts(); }

std::optional<bool> LinuxBundle::programVolumeIsReadOnly() const {
  struct statvfs volume {};
  if (programPath_.empty() || ::statvfs(programPath_.c_str(), &volume) != 0) return std::nullopt;
  return (volume.f_flag & ST_RDONLY) != 0;
}

}  // namespace vesmiro::platform::linux_backend

#include "app/download_saving.h"

#include "support/atomic_file.h"
#include "support/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vesmiro::app {

namespace {

// The bytes copied per read.
constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr const char* kFolderTemplate = "vesmiro-download-XXXXXX";

support::Failure systemFailure(const std::string& what, const std::filesystem::path& path) {
  return support::Failure{what + " " + path.string() + ": " + std::strerror(errno)};
}

support::Expected<void> copyBytes(int from, int to, const std::filesystem::path& target) {
  std::array<char, kCopyChunk> buffer;
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemFailure("lesen f\u00FCr", target));
    }
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(got)) {
      ssize_t put = ::write(to, buffer.data() + written, static_cast<std::size_t>(got) - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(systemFailure("schreiben", target));
      }
      written += static_cast<std::size_t>(put);
    }
  }
}

}  // namespace

std::string downloadFileName(std::string_view suggestedName) {
  // The name comes from the server's answer or the page: it may name a file, never a place.
  std::string name(suggestedName);
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") return std::string(kUnnamedDownload);
  return name;
}

support::Expected<void> copyReplacing(const std::filesystem::path& source,
                                      const std::filesystem::path& target) {
  support::UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.valid()) return std::unexpected(systemFailure("\u00F6ffnen", source));
  // The user chose the place: a file there keeps its permissions, a new one gets the umask's.
  auto copy = support::PendingFile::beside(target, 0666);
  if (!copy) return std::unexpected(copy.error());
  if (auto copied = copyBytes(input.get(), copy->fd(), copy->path()); !copied) return copied;
  return copy->commit();
}

DownloadSaving::DownloadSaving(platform::Dialogs& dialogs, platform::MainQueue& mainQueue,
                               platform::SystemLog& log, std::filesystem::path temporaryBase)
    : dialogs_(dialogs),
      mainQueue_(mainQueue),
      log_(log),
      temporaryBase_(std::move(temporaryBase)) {
  if (temporaryBase_.empty()) {
    std::error_code error;
    temporaryBase_ = std::filesystem::temp_directory_path(error);
    if (error) temporaryBase_ = "/tmp";
  }
}

std::filesystem::path DownloadSaving::destination(platform::DownloadId download,
                                                  std::string_view suggestedName) {
  // mkdtemp makes a fresh folder only its owner can enter, so two downloads never share one
  // and nobody else can swap the file before it is copied.
  std::string folder = (temporaryBase_ / kFolderTemplate).string();
  std::error_code error;
  std::filesystem::create_directories(temporaryBase_, error);
  if (::mkdtemp(folder.data()) == nullptr) {
    // A fixed stand-in name in a shared folder could be prepared by someone else; without a
    // private folder the download is refused instead.
    log_.write("Vesmiro Speichern: " + systemFailure("anlegen", folder).text);
    return {};
  }
  auto file = std::filesystem::path(folder) / downloadFileName(suggestedName);
  downloads_[download] = file;
  return file;
}

void DownloadSaving::failed(platform::DownloadId download) { downloads_.erase(download); }

void DownloadSaving::finished(platform::DownloadId download,
                              std::weak_ptr<platform::WebView> webView) {
  auto entry = downloads_.find(download);
  if (entry == downloads_.end()) return;
  std::filesystem::path file = std::move(entry->second);
  downloads_.erase(entry);
  // Without its web view there is no window to ask in; the file stays where it was written.
  if (webView.expired()) return;
  offer(std::move(webView), std::move(file));
}

void DownloadSaving::offer(std::weak_ptr<platform::WebView> webView, std::filesystem::path file) {
  auto view = webView.lock();
  dialogs_.runSavePanel(
      view.get(), file.filename().string(),
      [this, webView, file](std::optional<std::filesystem::path> target) {
        auto removeFolder = [&file] {
          std::error_code error;
          std::filesystem::remove_all(file.parent_path(), error);
        };
        if (!target) return removeFolder();
        auto saved = copyReplacing(file, *target);
        if (saved) return removeFolder();
        mainQueue_.async([this, webView, file, description = saved.error().text] {
          log_.write("Vesmiro Speichern: " + description);
          auto view = webView.lock();
          dialogs_.runAlert(
              view.get(),
              platform::Alert{std::string(kSaveFailedText),
                              {std::string(kChooseOtherPlace), std::string(kCancelSaving)}},
              [this, webView, file](std::size_t button) {
                if (button == 0) return offer(webView, file);
                std::error_code error;
                std::filesystem::remove_all(file.parent_path(), error);
              });
        });
      });
}

}  // namespace vesmiro::app

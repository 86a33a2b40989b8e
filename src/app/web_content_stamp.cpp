#include "app/web_content_stamp.h"

#include "support/crypto.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

namespace vesmiro::app {

std::string webStampLine(std::string_view relativePath, std::uint64_t size,
                         double modifiedSeconds) {
  std::string line(relativePath);
  line += ':';
  line += std::to_string(size);
  line += ':';
  // Fixed notation, shortest digits that read back to the same value: 12.25, never 1.225e+01.
  char digits[400];
  auto result =
      std::to_chars(digits, digits + sizeof digits, modifiedSeconds, std::chars_format::fixed);
  std::string_view number(digits, result.ptr - digits);
  line += number;
  if (number.find('.') == std::string_view::npos) line += ".0";
  return line;
}

std::string webContentStamp(const std::filesystem::path& folder) {
  std::error_code error;
  // Entry paths are the root's path plus "/" and the rest, whatever form the caller gave.
  std::filesystem::path root = std::filesystem::absolute(folder, error).lexically_normal();
  std::string rootText = root.string();
  while (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();
  root = rootText;
  std::filesystem::recursive_directory_iterator walk(
      root, std::filesystem::directory_options::skip_permission_denied, error);
  if (error) return {};
  std::vector<std::string> lines;
  for (auto end = std::filesystem::recursive_directory_iterator(); walk != end;
       walk.increment(error)) {
    if (error) break;
    const std::string path = walk->path().string();
    struct stat status {};
    // The entry itself: a link is not a regular file, whatever it points to.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    if (!path.starts_with(rootText)) continue;
    double seconds = static_cast<double>(status.st_mtim.tv_sec) +
                     static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
    lines.push_back(webStampLine(std::string_view(path).substr(rootText.size()),
                                 static_cast<std::uint64_t>(status.st_size), seconds));
  }
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (const auto& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return support::lowerHex(support::sha256(joined));
}

WebContentCheck::WebContentCheck(std::filesystem::path root, platform::Defaults& defaults,
                                 platform::MainQueue& mainQueue, ClearCaches clearCaches)
    : root_(std::move(root)),
      defaults_(defaults),
      mainQueue_(mainQueue),
      clearCaches_(std::move(clearCaches)) {}

void WebContentCheck::run(std::function<void()> continueBinding) const {
  std::string stamp = webContentStamp(root_);
  if (stamp.empty() || defaults_.string(kWebStampKey) == stamp) return continueBinding();
  mainQueue_.async(
      [this, stamp = std::move(stamp), continueBinding = std::move(continueBinding)]() mutable {
        clearCaches_([this, stamp = std::move(stamp),
                      continueBinding = std::move(continueBinding)]() mutable {
          // Stored only after the caches are gone: a crash in between clears them again next time.
          defaults_.setValue(kWebStampKey, stamp);
          continueBinding();
        });
      });
}

}  // namespace vesmiro::app

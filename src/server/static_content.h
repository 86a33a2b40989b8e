#pragma once

#include "server/connection.h"
#include "server/http_request.h"
#include "support/unique_fd.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesmiro::server {

// Serves the web application's files from the web root: GET and HEAD of every path outside
// "/api/" that passed the host check. Files are read from disk on every request; only the web
// application's version is kept, from the first request to the end of the process.
class StaticContent {
 public:
  // `root` is absolute and in standard form, without a trailing "/".
  explicit StaticContent(std::filesystem::path root);

  // `request.method` is "GET" or "HEAD". Answers at once through the answer writers.
  void serve(Connection& connection, const RequestLine& request, std::string_view headerText);

  // The version that "index.html" requests its assets with; empty when it has none. Found at the
  // first call and then kept, so a changed "index.html" counts from the next launch.
  [[nodiscard]] const std::string& webVersion();

 private:
  [[nodiscard]] int rootFolder();

  std::string root_;
  support::UniqueFd rootFolder_;
  std::optional<std::string> webVersion_;
};

// The rules of static serving as pure functions, for the tests and the fuzzer.
namespace static_rules {

// The file a decoded request path names: "index.html" added to a folder path, the rest put
// under `root` and standardised lexically. None when the result leaves the root or the path
// holds a NUL byte (the system call would stop there and open another file).
[[nodiscard]] std::optional<std::string> resolveInRoot(std::string_view root,
                                                       std::string_view decodedPath);

// A modification time in whole milliseconds since 1970, truncated toward zero.
[[nodiscard]] std::int64_t millisecondsSinceEpoch(const std::timespec& time);
// "\"" + milliseconds + "-" + size + "\"", both in lower-case hexadecimal.
[[nodiscard]] std::string entityTag(std::int64_t modifiedMilliseconds, std::uint64_t size);
// Whether an "If-None-Match" value names `tag`; weak tags count as strong.
[[nodiscard]] bool ifNoneMatchNames(std::string_view condition, std::string_view tag);

// The content type for a file name, by its extension regardless of case.
[[nodiscard]] std::string_view mediaType(std::string_view fileName);
// Hard caching only for a non-HTML file requested with the current version as its "v" item.
[[nodiscard]] std::string_view cachePolicy(std::string_view fileName, std::string_view rawQuery,
                                           std::string_view webVersion);
// The version in the first "?v=<digits and dots>" of the text of "index.html"; empty when none.
[[nodiscard]] std::string findWebVersion(std::string_view indexHtml);

}  // namespace static_rules

}  // namespace vesmiro::server

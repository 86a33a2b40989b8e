#include "server/static_content.h"

#include "support/unique_fd.h"

#include "server/http_response.h"
#include "support/text.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <utility>
#include <vector>

namespace vesmiro::server {

namespace static_rules {

namespace {

constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "no-cache";

std::string_view lastComponent(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after the last "." of the file name; empty without one.
std::string_view extensionOf(std::string_view fileName) {
  std::size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : fileName.substr(dot + 1);
}

struct MediaType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<MediaType, 17> kMediaTypes = {{
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"webmanifest", "application/json; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"wav", "audio/wav"},
    {"flac", "audio/flac"},
    {"m4a", "audio/mp4"},
    {"md", "text/plain; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
}};

}  // namespace

std::optional<std::string> resolveInRoot(std::string_view root, std::string_view decodedPath) {
  if (decodedPath.find('\0') != std::string_view::npos) return std::nullopt;

  // Standardise root + "/" + path the way a lexical normalisation does: empty and "." segments
  // vanish, ".." removes the segment before it and stops at "/", and a path whose last segment
  // was "." or ".." keeps a trailing "/" (so it can only name a folder). Nothing touches the
  // file system, so a path cannot probe what lies outside the root.
  std::vector<std::string_view> segments;
  segments.reserve(16);
  bool trailingSlash = false;
  auto take = [&](std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('/', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view segment = text.substr(start, end - start);
      if (segment == ".") {
        trailingSlash = true;
      } else if (segment == "..") {
        if (!segments.empty()) segments.pop_back();
        trailingSlash = true;
      } else if (!segment.empty()) {
        segments.push_back(segment);
        trailingSlash = false;
      }
      start = end + 1;
    }
  };
  take(root);
  take(decodedPath);
  // An empty path is the root folder itself.
  if (decodedPath.empty()) trailingSlash = true;
  // A folder path names the folder's "index.html".
  if (decodedPath.ends_with('/')) {
    segments.push_back("index.html");
    trailingSlash = false;
  }

  std::string file;
  file.reserve(root.size() + decodedPath.size() + 16);
  for (std::string_view segment : segments) {
    file += '/';
    file += segment;
  }
  if (file.empty() || trailingSlash) file += '/';

  // The result must lie inside the root: the root's text followed by "/".
  if (file.size() <= root.size() || !file.starts_with(root) || file[root.size()] != '/')
    return std::nullopt;
  return file;
}

std::int64_t millisecondsSinceEpoch(const std::timespec& time) {
  std::int64_t milliseconds =
      static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
  // tv_nsec counts forward from a whole second, so for a time before 1970 the sum above is
  // rounded down; truncation toward zero takes the next millisecond up.
  if (time.tv_sec < 0 && time.tv_nsec % 1'000'000 != 0) milliseconds += 1;
  return milliseconds;
}

std::string entityTag(std::int64_t modifiedMilliseconds, std::uint64_t size) {
  // std::to_chars writes lower-case digits without leading zeros and a "-" before a negative
  // value.
  // At most 1 + 17 + 1 + 16 + 1 characters; each number's room leaves space for what follows.
  char text[48];
  char* end = text;
  *end++ = '"';
  end = std::to_chars(end, text + 20, modifiedMilliseconds, 16).ptr;
  *end++ = '-';
  end = std::to_chars(end, text + 40, size, 16).ptr;
  *end++ = '"';
  return std::string(text, end);
}

bool ifNoneMatchNames(std::string_view condition, std::string_view tag) {
  // Weak comparison (RFC 9110 §13.1.2) is reached by dropping every "W/". A list of several
  // tags is compared as one text and therefore never matches, which only costs a full answer.
  std::string stripped;
  stripped.reserve(condition.size());
  for (std::size_t i = 0; i < condition.size(); ++i) {
    if (condition.substr(i, 2) == "W/") {
      ++i;
      continue;
    }
    stripped += condition[i];
  }
  return stripped == tag;
}

std::string_view mediaType(std::string_view fileName) {
  std::string_view extension = extensionOf(lastComponent(fileName));
  if (!extension.empty())
    for (const MediaType& entry : kMediaTypes)
      if (support::equalsIgnoringAsciiCase(extension, entry.extension)) return entry.type;
  return "application/octet-stream";
}

std::string_view cachePolicy(std::string_view fileName, std::string_view rawQuery,
                             std::string_view webVersion) {
  if (webVersion.empty()) return kRevalidate;
  if (support::equalsIgnoringAsciiCase(extensionOf(lastComponent(fileName)), "html"))
    return kRevalidate;

  // The first query item named "v" decides (WHATWG URL query items: split at "&", then at the
  // first "="; names and values are percent-decoded, "+" stays as it is).
  std::size_t start = 0;
  while (start <= rawQuery.size()) {
    std::size_t end = rawQuery.find('&', start);
    if (end == std::string_view::npos) end = rawQuery.size();
    std::string_view item = rawQuery.substr(start, end - start);
    std::size_t equals = item.find('=');
    std::string_view name = item.substr(0, equals);
    auto decodedName = support::percentDecode(name);
    if (decodedName && *decodedName == "v") {
      // An item without "=" has no value; an undecodable value cannot be the version.
      if (equals == std::string_view::npos) return kRevalidate;
      auto value = support::percentDecode(item.substr(equals + 1));
      return value && *value == webVersion ? kImmutable : kRevalidate;
    }
    start = end + 1;
  }
  return kRevalidate;
}

std::string findWebVersion(std::string_view indexHtml) {
  // The first match of "\?v=[0-9][0-9.]*", without its first three characters. Written out
  // rather than as a std::regex, whose recursive matcher can exhaust the stack on a long run of
  // digits.
  std::size_t at = 0;
  while ((at = indexHtml.find("?v=", at)) != std::string_view::npos) {
    std::size_t first = at + 3;
    if (first < indexHtml.size() && indexHtml[first] >= '0' && indexHtml[first] <= '9') {
      std::size_t end = first + 1;
      while (end < indexHtml.size() &&
             ((indexHtml[end] >= '0' && indexHtml[end] <= '9') || indexHtml[end] == '.'))
        ++end;
      return std::string(indexHtml.substr(first, end - first));
    }
    at += 1;
  }
  return {};
}

}  // namespace static_rules

namespace {

using FileDescriptor = support::UniqueFd;

// Appends up to `expected` bytes of the file to `out`; false when the file cannot be read. A
// file that shrank since its size was taken gives fewer bytes, one that grew is cut at the size
// its entity tag was made from.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Opens `relative` beneath the folder `root` without ever leaving it: the lexical check of the
// request path cannot see a link inside the web root that points elsewhere, so the kernel
// resolves the path with the root as a fence (openat2(2), RESOLVE_BENEATH). Never blocks on a
// FIFO or takes a terminal.
int openBeneath(int root, const char* relative, int flags = kReadFlags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, root, relative, &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
  }
}

bool appendFile(const FileDescriptor& file, std::size_t expected, std::string& out) {
  std::size_t start = out.size();
  bool ok = true;
  // The room is filled by read() straight away, so it is not zeroed first (that alone cost as
  // much as the rest of a small answer).
  out.resize_and_overwrite(start + expected, [&](char* data, std::size_t) {
    std::size_t filled = 0;
    while (filled < expected) {
      ssize_t got = ::read(file.get(), data + start + filled, expected - filled);
      if (got < 0) {
        if (errno == EINTR) continue;
        ok = false;
        return start;
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    return start + filled;
  });
  return ok;
}

std::optional<std::string> readWholeFile(int root, const char* relative) {
  FileDescriptor file(openBeneath(root, relative));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  std::string text;
  if (!appendFile(file, static_cast<std::size_t>(info.st_size), text)) return std::nullopt;
  return text;
}

void sendNotFound(Connection& connection) {
  Answer answer;
  answer.status = 404;
  answer.contentType = "text/plain; charset=utf-8";
  answer.body = "Nicht gefunden";
  answer.cacheControl = "no-store";
  sendAnswer(connection, answer);
}

}  // namespace

StaticContent::StaticContent(std::filesystem::path root) : root_(std::move(root).native()) {}

int StaticContent::rootFolder() {
  // Opened at the first request, once the web content is in place, and kept: every file is
  // opened relative to it.
  if (!rootFolder_.valid())
    rootFolder_ = support::UniqueFd(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return rootFolder_.get();
}

const std::string& StaticContent::webVersion() {
  if (!webVersion_) {
    // An unreadable "index.html", or one that is not UTF-8 text, only disables hard caching.
    auto index = readWholeFile(rootFolder(), "index.html");
    webVersion_ = index && support::isValidUtf8(*index) ? static_rules::findWebVersion(*index)
                                                        : std::string();
  }
  return *webVersion_;
}

void StaticContent::serve(Connection& connection, const RequestLine& request,
                          std::string_view headerText) {
  const std::string& version = webVersion();

  auto file = static_rules::resolveInRoot(root_, request.path);
  if (!file) return sendNotFound(connection);

  // Opening first and asking the open file for its metadata walks the path once. The metadata
  // alone decides a revalidation, so a file that exists but cannot be read still gets its 304
  // and only a full answer needs the contents.
  const char* relative = file->c_str() + std::min(file->size(), root_.size() + 1);
  if (*relative == '\0') relative = ".";
  FileDescriptor opened(openBeneath(rootFolder(), relative));
  struct stat info {};
  bool statted = false;
  if (opened.valid()) {
    statted = ::fstat(opened.get(), &info) == 0;
  } else if (errno == EACCES) {
    FileDescriptor located(openBeneath(rootFolder(), relative, O_PATH | O_CLOEXEC));
    statted = located.valid() && ::fstat(located.get(), &info) == 0;
  }
  if (!statted || !S_ISREG(info.st_mode)) return sendNotFound(connection);

  std::string_view fileName = std::string_view(*file).substr(file->rfind('/') + 1);
  Answer answer;
  answer.contentType = static_rules::mediaType(fileName);
  answer.cacheControl = static_rules::cachePolicy(fileName, request.query, version);
  answer.entityTag = static_rules::entityTag(static_rules::millisecondsSinceEpoch(info.st_mtim),
                                             static_cast<std::uint64_t>(info.st_size));

  if (auto condition = headerValue(headerText, "if-none-match");
      condition && static_rules::ifNoneMatchNames(*condition, *answer.entityTag)) {
    answer.status = 304;
    answer.contentLength = 0;
    sendAnswer(connection, answer);
    return;
  }

  // Service workers get the page's policy although they are scripts, so a worker cannot fetch
  // what the page itself may not.
  answer.forcePolicy = fileName.find("worker") != std::string_view::npos;

  auto size = static_cast<std::size_t>(info.st_size);
  answer.contentLength = size;
  // HEAD gets the same header, with the full length, and no body.
  if (request.method == "HEAD") {
    if (!opened.valid()) return sendNotFound(connection);
    return connection.send(formatAnswer(answer));
  }
  // The header is written first and the file is read straight behind it, so the
  // body is never copied. Should the file have shrunk in between, the header is written again
  // with what was read.
  std::string bytes = formatAnswer(answer);
  std::size_t headerSize = bytes.size();
  if (!opened.valid() || !appendFile(opened, size, bytes)) return sendNotFound(connection);
  std::size_t read = bytes.size() - headerSize;
  if (read != size) {
    answer.contentLength = read;
    std::string body = bytes.substr(headerSize);
    bytes = formatAnswer(answer);
    bytes += body;
  }
  connection.send(std::move(bytes));
}

}  // namespace vesmiro::server

#include "server/static_content.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vesmiro::server::static_rules {
namespace {

constexpr std::string_view kRoot = "/srv/web";

// What the standard library's lexical standardisation makes of the same request, with the
// required check that the result lies below the root. The hand-written resolver must agree.
std::optional<std::string> byStandardLibrary(std::string_view decodedPath) {
  std::string rest(decodedPath);
  if (rest.ends_with('/')) rest += "index.html";
  rest.erase(0, rest.find_first_not_of('/') == std::string::npos ? rest.size()
                                                                 : rest.find_first_not_of('/'));
  std::string normal = (std::filesystem::path(kRoot) / rest).lexically_normal().native();
  if (!normal.starts_with(std::string(kRoot) + "/")) return std::nullopt;
  return normal;
}

TEST(ResolveInRoot, StaysInsideTheRootAndAgreesWithLexicalStandardisation) {
  const struct {
    std::string_view path;
    std::optional<std::string_view> file;
  } cases[] = {
      {"/", "/srv/web/index.html"},
      {"/index.html", "/srv/web/index.html"},
      {"/sub/", "/srv/web/sub/index.html"},
      {"/sub", "/srv/web/sub"},  // a folder; the file-system check turns it away
      {"//sub//a.js", "/srv/web/sub/a.js"},
      {"/./a.js", "/srv/web/a.js"},
      {"/sub/../a.js", "/srv/web/a.js"},
      {"/sub/.", "/srv/web/sub/"},
      {"/sub/..", "/srv/web/"},  // the root folder itself; a folder, so 404 later
      {"/.", "/srv/web/"},
      {"", "/srv/web/"},
      {"/..", std::nullopt},
      {"/../", std::nullopt},
      {"/../web2/a.js", std::nullopt},  // a sibling whose name begins like the root's
      {"/../../etc/passwd", std::nullopt},
      {"/sub/../../etc/passwd", std::nullopt},
      {"/../../../../../../etc/passwd", std::nullopt},
      {"/../web/a.js", "/srv/web/a.js"},  // leaves and comes back: still inside
      {"/a.js/.", "/srv/web/a.js/"},      // a trailing "." makes it a folder path
      {"/...", "/srv/web/..."},           // three dots are an ordinary name
      {"/a..b", "/srv/web/a..b"},
  };
  for (const auto& c : cases) {
    auto file = resolveInRoot(kRoot, c.path);
    EXPECT_EQ(file, c.file ? std::optional<std::string>(*c.file) : std::nullopt) << c.path;
    EXPECT_EQ(file, byStandardLibrary(c.path)) << c.path;
  }
}

TEST(ResolveInRoot, RefusesANulByte) {
  // "%00" decodes to a NUL; the system call would stop there and open "/srv/web/a.html".
  EXPECT_EQ(resolveInRoot(kRoot, std::string_view("/a.html\0.png", 12)), std::nullopt);
  EXPECT_EQ(resolveInRoot(kRoot, std::string_view("/\0", 2)), std::nullopt);
}

TEST(EntityTag, WritesMillisecondsAndSizeInLowerCaseHex) {
  const struct {
    std::int64_t milliseconds;
    std::uint64_t size;
    std::string_view tag;
  } cases[] = {
      {0, 0, "\"0-0\""},
      {1'700'000'000'500, 20'480, "\"18bcfe569f4-5000\""},
      {255, 3, "\"ff-3\""},
      {-1'500, 10, "\"-5dc-a\""},
  };
  for (const auto& c : cases) EXPECT_EQ(entityTag(c.milliseconds, c.size), c.tag) << c.tag;
}

TEST(EntityTag, TruncatesTheTimeTowardZero) {
  const struct {
    std::timespec time;
    std::int64_t milliseconds;
  } cases[] = {
      {{1'700'000'000, 999'999'999}, 1'700'000'000'999},
      {{0, 1'000'000}, 1},
      {{0, 999'999}, 0},
      {{-2, 500'000'000}, -1'500},  // -1.5 s
      {{-1, 999'999'999}, 0},       // -0.000000001 s
      {{-1, 500'400'000}, -499},    // -0.4996 s
      {{-3, 0}, -3'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(millisecondsSinceEpoch(c.time), c.milliseconds)
        << c.time.tv_sec << " s " << c.time.tv_nsec << " ns";
}

TEST(IfNoneMatch, DropsWeakMarksButNeverMatchesALists) {
  const struct {
    std::string_view condition;
    bool matches;
  } cases[] = {
      {"\"ff-3\"", true},
      {"W/\"ff-3\"", true},
      {"W/W/\"ff-3\"", true},
      {"\"ff-3\", \"aa-1\"", false},
      {"\"aa-1\", \"ff-3\"", false},
      {"*", false},
      {"\"ff-4\"", false},
      {"ff-3", false},
      {"w/\"ff-3\"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ifNoneMatchNames(c.condition, "\"ff-3\""), c.matches) << c.condition;
}

TEST(MediaType, FollowsTheLowerCasedExtension) {
  const struct {
    std::string_view name;
    std::string_view type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"INDEX.HTML", "text/html; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"mod.mjs", "text/javascript; charset=utf-8"},
      {"s.css", "text/css; charset=utf-8"},
      {"d.json", "application/json; charset=utf-8"},
      {"app.webmanifest", "application/json; charset=utf-8"},
      {"i.svg", "image/svg+xml"},
      {"LOGO.PNG", "image/png"},
      {"p.jpg", "image/jpeg"},
      {"p.JPEG", "image/jpeg"},
      {"favicon.ico", "image/x-icon"},
      {"f.woff2", "font/woff2"},
      {"t.wav", "audio/wav"},
      {"t.flac", "audio/flac"},
      {"t.m4a", "audio/mp4"},
      {"README.md", "text/plain; charset=utf-8"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"archive.tar.gz", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"f.woff", "application/octet-stream"},
      {"/srv/web.html/file", "application/octet-stream"},  // only the last component counts
  };
  for (const auto& c : cases) EXPECT_EQ(mediaType(c.name), c.type) << c.name;
}

TEST(CachePolicy, HardCachesOnlyAssetsOfTheCurrentVersion) {
  constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
  const struct {
    std::string_view file;
    std::string_view query;
    std::string_view version;
    std::string_view policy;
  } cases[] = {
      {"app.js", "v=2.4.1", "2.4.1", kImmutable},
      {"app.js", "x=1&v=2.4.1", "2.4.1", kImmutable},
      {"app.js", "%76=2.4.1", "2.4.1", kImmutable},  // names are percent-decoded
      {"app.js", "v=2%2E4%2E1", "2.4.1", kImmutable},
      {"app.js", "v=2.4.0", "2.4.1", "no-cache"},
      {"app.js", "v=2.4.1&v=2.4.0", "2.4.1", kImmutable},  // the first "v" decides
      {"app.js", "v=2.4.0&v=2.4.1", "2.4.1", "no-cache"},
      {"app.js", "", "2.4.1", "no-cache"},
      {"app.js", "v", "2.4.1", "no-cache"},
      {"app.js", "v=", "2.4.1", "no-cache"},
      {"app.js", "va=2.4.1", "2.4.1", "no-cache"},
      {"app.js", "v=2.4.1x", "2.4.1", "no-cache"},
      {"app.js", "v=%zz", "2.4.1", "no-cache"},
      {"app.js", "v=2.4.1", "", "no-cache"},  // without a known version nothing is hard-cached
      {"app.js", "v=", "", "no-cache"},
      {"index.html", "v=2.4.1", "2.4.1", "no-cache"},
      {"page.HTML", "v=2.4.1", "2.4.1", "no-cache"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cachePolicy(c.file, c.query, c.version), c.policy)
        << c.file << "?" << c.query << " with version " << c.version;
}

TEST(WebVersion, IsTheFirstVersionQueryOfTheIndex) {
  const struct {
    std::string_view html;
    std::string_view version;
  } cases[] = {
      {"<script src=\"app.js?v=2.4.1\"></script>", "2.4.1"},
      {"<link href=\"s.css?v=3\"><script src=\"a.js?v=2.4.1\">", "3"},
      {"a.js?v=x1 b.js?v=1.2.", "1.2."},  // the first match, dots included as written
      {"a.js?v=.1", ""},
      {"a.js?V=1", ""},
      {"a.js?v=", ""},
      {"no version here", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(findWebVersion(c.html), c.version) << c.html;
}

}  // namespace
}  // namespace vesmiro::server::static_rules

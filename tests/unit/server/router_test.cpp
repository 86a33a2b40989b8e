/*
 * Sends header texts through Router::route against a real web root on disk and compares the
 * complete answer bytes caught by a recording connection. A request passes a fixed row of gates:
 * the request line must parse, the Host must name this server, API paths need the launch key, and
 * two of them also need an own origin. What gets through is served as a file or handed to an API
 * handler. The constants in the middle hold the expected refusals, so each case names the gate
 * that should stop it.
 */
#include "server/router.h"

#include "server/content_security_policy.h"
#include "server/launch_key.h"
#include "support/recording_connection.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vesmiro::server {
namespace {

namespace fs = std::filesystem;

// The loopback port the router is told the server has.
constexpr std::uint16_t kServerPort = 48765;

// Every file gets this modification time (1700000000.5 s), so entity tags are known in advance:
// 1700000000500 ms is 18bcfe569f4 in hexadecimal.
constexpr std::timespec kFileTime{1'700'000'000, 500'000'000};
// The length shows up in the expected answers as Content-Length 39 and as 27, its hexadecimal
// form, at the end of the entity tag. The caching test asks for the same version, 2.4.1. Change
// these together.
constexpr std::string_view kIndex = "<script src=\"app.js?v=2.4.1\"></script>\n";  // 39 bytes

// A web root in a fresh temporary folder, with a secret file beside it that no request may
// reach.
class WebRoot {
 public:
  // The root is a subfolder of the temporary folder, so there is room beside it for files that
  // must stay out of reach while everything is still removed together.
  WebRoot() {
    std::string pattern = (fs::temp_directory_path() / "vesmiro-router-XXXXXX").native();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer,
    // and the path may be taken from it only afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    root_ = base_ / "web";
    write("web/index.html", kIndex);
    write("web/app.js", "abc");
    write("web/sw-worker.js", "self;");
    write("web/img/LOGO.PNG", "PNG");
    write("web/sub/index.html", "<p>sub</p>");
    write("web/data.json", "{}");
    write("secret.txt", "geheim");
    // The folder name begins with the root's name. A check that only compares the start of the
    // path text would take "web2" for a part of "web".
    write("web2/a.js", "nebenan");
    // Links that a lexical check of the request path cannot see through.
    fs::create_symlink("../secret.txt", root_ / "leak.txt");
    // The links can be made only now, because the files above create the web folder. A relative
    // target is resolved from the folder of the link, so the one above and this one reach the same
    // file.
    fs::create_symlink(base_ / "secret.txt", root_ / "absolute.txt");
    // Leads from the root to its parent, so "/up/secret.txt" leaves the root without any dots in
    // the request.
    fs::create_directory_symlink("..", root_ / "up");
    fs::create_symlink("app.js", root_ / "alias.js");
  }
  ~WebRoot() {
    // The overload with an error code reports failure instead of throwing, as an exception leaving
    // a destructor would end the program. Links are removed themselves, not what they point to.
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  void write(const fs::path& relative, std::string_view text) {
    fs::path file = base_ / relative;
    fs::create_directories(file.parent_path());
    // The stream is a temporary and closes at the end of this statement. Closing it later would
    // write the text after the time was set and change the time again.
    std::ofstream(file, std::ios::binary) << text;
    const std::timespec times[2] = {kFileTime, kFileTime};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  }

  fs::path base_;
  fs::path root_;
};

// The exact answer text with "{CSP}" standing for the policy, which the build's hosts decide.
std::string expand(std::string text) {
  // Replaces the first marker only, which is enough as an answer has at most one policy line; text
  // without a marker comes back unchanged.
  if (auto at = text.find("{CSP}"); at != std::string::npos)
    text.replace(at, 5, contentSecurityPolicy());
  return text;
}

// A request's header text as the request reader hands it on: without the blank line.
std::string withKey(std::string head) { return head + "\r\nX-Vesmiro-Key: " + launchKey(); }

// The answer holds the complete expected bytes, with the policy marker where needed; the name
// serves only the failure message.
struct RouteCase {
  std::string name;
  std::string headerText;
  std::string answer;
};

// GoogleTest builds a new fixture for every test, so each one has its own folder and router, and
// none sees changes made by another.
class RouterTest : public ::testing::Test {
 protected:
  std::string answerFor(const std::string& headerText, std::string body = {}) {
    auto connection = testing::makeRecordingConnection();
    router_.route(connection, headerText, std::move(body), kServerPort);
    // A request must be answered exactly once, and before route returns, since the result is read
    // right away. These are EXPECT checks because the ASSERT forms cannot be used in a function
    // that returns a value.
    EXPECT_EQ(connection->sends, 1) << headerText;
    EXPECT_FALSE(connection->cancelled) << headerText;
    return connection->sent.value_or("");
  }

  void expectAnswers(const std::vector<RouteCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(answerFor(c.headerText), expand(c.answer)) << c.name;
  }

  // Declared before the router, which is built from its root; the folder is then also removed only
  // after the router is gone.
  WebRoot web_;
  Router router_{web_.root()};
};

const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 14\r\n"
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n"
    "Nicht gefunden";
// Content-Length counts bytes: the umlaut takes two, so 98 characters make 99.
const std::string kNotAvailable =
    "HTTP/1.1 404 Not Found\r\nContent-Type: application/json; charset=utf-8\r\n"
    "Content-Length: 99\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
    "Connection: close\r\n\r\n"
    "{\"fehler\":\"In der App nicht verf\xC3\xBCgbar. Diese Funktion gibt es nur mit dem lokalen "
    "Server am Mac.\"}";
// A missing key, a wrong key and a foreign origin get this same answer, so the caller does not
// learn which check failed.
const std::string kOnlyFromVesmiro =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json; charset=utf-8\r\n"
    "Content-Length: 36\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
    "Connection: close\r\n\r\n{\"fehler\":\"Nur aus Vesmiro selbst.\"}";
const std::string kForeignHost =
    "HTTP/1.1 421 Misdirected Request\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n"
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n"
    "Falscher Host";
const std::string kMethodNotAllowed =
    "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
const std::string kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";

// The policy marker is filled in by expand at comparison time. The HEAD case cuts the page off the
// end of this text, so the body has to stay last.
const std::string kIndexAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 39\r\n"
    "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n"
    "ETag: \"18bcfe569f4-27\"\r\nContent-Security-Policy: {CSP}\r\n\r\n" +
    std::string(kIndex);

// A HEAD answer keeps the length of 3 and the tag and lacks only the body.
std::string appJs(std::string_view cacheControl, bool head = false) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\nContent-Length: 3\r\n"
         "Cache-Control: " +
         std::string(cacheControl) +
         "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n"
         "ETag: \"18bcfe569f4-3\"\r\n\r\n" +
         (head ? "" : "abc");
}

TEST_F(RouterTest, ServesFilesInsideTheRootOnly) {
  // The three spellings of the loopback host all pass with the right port. A folder is served only
  // with its final slash, and "/sub/.." is not turned into the index. Encoded dots and slashes are
  // decoded before the check, so they fare no better than plain ones. The path with %00 must not
  // be opened as app.js, which is what would happen if the name were read as a C string. The
  // extension is matched without regard to case, hence image/png for LOGO.PNG.
  expectAnswers({
      {"root", "GET / HTTP/1.1\r\nHost: localhost:48765", kIndexAnswer},
      {"index by name", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:48765", kIndexAnswer},
      {"subfolder with slash", "GET /sub/ HTTP/1.1\r\nHost: [::1]:48765",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 10\r\n"
       "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n"
       "ETag: \"18bcfe569f4-a\"\r\nContent-Security-Policy: {CSP}\r\n\r\n<p>sub</p>"},
      {"subfolder without slash", "GET /sub HTTP/1.1\r\nHost: localhost:48765", kNotFound},
      {"root folder by dots", "GET /sub/.. HTTP/1.1\r\nHost: localhost:48765", kNotFound},
      {"missing file", "GET /nichts.js HTTP/1.1\r\nHost: localhost:48765", kNotFound},
      {"dot-dot", "GET /../secret.txt HTTP/1.1\r\nHost: localhost:48765", kNotFound},
      {"dot-dot in a subfolder", "GET /sub/../../secret.txt HTTP/1.1\r\nHost: localhost:48765",
       kNotFound},
      {"encoded dot-dot", "GET /%2e%2e/secret.txt HTTP/1.1\r\nHost: localhost:48765", kNotFound},
      {"encoded slash and dot-dot",
       "GET /sub%2F..%2F..%2Fsecret.txt HTTP/1.1\r\nHost: localhost:48765", kNotFound},
      {"sibling with the root's name as prefix",
       "GET /../web2/a.js HTTP/1.1\r\nHost: localhost:48765", kNotFound},
      {"NUL cuts the name", "GET /app.js%00.png HTTP/1.1\r\nHost: localhost:48765", kNotFound},
      {"capital extension", "GET /img/LOGO.PNG HTTP/1.1\r\nHost: localhost:48765",
       "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 3\r\n"
       "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n"
       "ETag: \"18bcfe569f4-3\"\r\n\r\nPNG"},
      {"worker script carries the policy", "GET /sw-worker.js HTTP/1.1\r\nHost: localhost:48765",
       "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\nContent-Length: 5\r\n"
       "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n"
       "ETag: \"18bcfe569f4-5\"\r\nContent-Security-Policy: {CSP}\r\n\r\nself;"},
      {"static needs no key", "GET /app.js HTTP/1.1\r\nHost: localhost:48765", appJs("no-cache")},
  });
}

TEST_F(RouterTest, LinksOutOfTheRootAreNotFollowed) {
  expectAnswers({
      {"relative link out", "GET /leak.txt HTTP/1.1\r\nHost: localhost:48765", kNotFound},
      {"absolute link out", "GET /absolute.txt HTTP/1.1\r\nHost: localhost:48765", kNotFound},
      {"folder link out", "GET /up/secret.txt HTTP/1.1\r\nHost: localhost:48765", kNotFound},
  });
  // A link that stays inside is served as its target.
  auto alias = answerFor("GET /alias.js HTTP/1.1\r\nHost: localhost:48765");
  // Compares only the end, so this proves the content came from app.js but leaves the header open.
  EXPECT_TRUE(alias.ends_with("\r\n\r\nabc")) << alias;
}

TEST_F(RouterTest, CachesOnlyAssetsOfTheCurrentVersionHard) {
  // The age is one year: 365 days of 86,400 seconds. Immutable copies are not asked for again,
  // which fits only a URL that changes with the version.
  const std::string immutable = "public, max-age=31536000, immutable";
  // The version must match the current one and stand in the real query; behind "#" it does not
  // count. The index stays no-cache even with the right version, because it is the page that names
  // the versioned files and an old copy would keep asking for old ones.
  expectAnswers({
      {"current v", "GET /app.js?v=2.4.1 HTTP/1.1\r\nHost: localhost:48765", appJs(immutable)},
      {"old v", "GET /app.js?v=2.4.0 HTTP/1.1\r\nHost: localhost:48765", appJs("no-cache")},
      {"no v", "GET /app.js?x=1 HTTP/1.1\r\nHost: localhost:48765", appJs("no-cache")},
      {"fragment is not the query", "GET /app.js#v=2.4.1 HTTP/1.1\r\nHost: localhost:48765",
       appJs("no-cache")},
      {"index.html with v", "GET /index.html?v=2.4.1 HTTP/1.1\r\nHost: localhost:48765",
       kIndexAnswer},
  });
}

TEST_F(RouterTest, RevalidatesWithTheEntityTagAndAnswersHeadWithoutBody) {
  // Apart from the status, a 304 repeats the header lines of the full answer, with length 0
  // instead of 3 and nothing after the blank line.
  const std::string notModifiedJs =
      "HTTP/1.1 304 Not Modified\r\nContent-Type: text/javascript; charset=utf-8\r\n"
      "Content-Length: 0\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\nETag: \"18bcfe569f4-3\"\r\n\r\n";
  // The weak prefix W/ is ignored and the field name matches in any case. A list is not searched
  // for a matching tag; the client then simply gets the full file again.
  expectAnswers({
      {"strong tag",
       "GET /app.js HTTP/1.1\r\nHost: localhost:48765\r\nIf-None-Match: \"18bcfe569f4-3\"",
       notModifiedJs},
      {"weak tag",
       "GET /app.js HTTP/1.1\r\nHost: localhost:48765\r\nif-none-match: W/\"18bcfe569f4-3\"",
       notModifiedJs},
      {"list of tags",
       "GET /app.js HTTP/1.1\r\nHost: localhost:48765\r\n"
       "If-None-Match: \"18bcfe569f4-3\", \"1-1\"",
       appJs("no-cache")},
      {"other tag", "GET /app.js HTTP/1.1\r\nHost: localhost:48765\r\nIf-None-Match: \"1-3\"",
       appJs("no-cache")},
      // The policy travels with every HTML answer, a revalidation included.
      {"HTML 304", "GET / HTTP/1.1\r\nHost: localhost:48765\r\nIf-None-Match: \"18bcfe569f4-27\"",
       "HTTP/1.1 304 Not Modified\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
       "0\r\n"
       "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n"
       "ETag: \"18bcfe569f4-27\"\r\nContent-Security-Policy: {CSP}\r\n\r\n"},
      {"HEAD", "HEAD /app.js HTTP/1.1\r\nHost: localhost:48765", appJs("no-cache", true)},
      {"HEAD of the index", "HEAD / HTTP/1.1\r\nHost: localhost:48765",
       kIndexAnswer.substr(0, kIndexAnswer.size() - kIndex.size())},
      {"HEAD of a missing file", "HEAD /nichts HTTP/1.1\r\nHost: localhost:48765", kNotFound},
  });
}

TEST_F(RouterTest, RefusesForeignHostsAndMissingKeysWithoutSayingWhich) {
  // The order shows in the cases that fail twice: a bare "GET" lacks a Host too and is still a bad
  // request, and a foreign host is refused as such even with a valid key. The port is part of the
  // comparison, so a missing or different one is foreign, while upper and lower case do not
  // matter. Files need the host but no key, as the capital-host case shows.
  expectAnswers({
      {"no host", "GET / HTTP/1.1", kForeignHost},
      {"foreign host", "GET / HTTP/1.1\r\nHost: evil.example:48765", kForeignHost},
      {"other port", "GET / HTTP/1.1\r\nHost: localhost:48766", kForeignHost},
      {"host without port", "GET / HTTP/1.1\r\nHost: localhost", kForeignHost},
      {"capital host", "GET /app.js HTTP/1.1\r\nHost: LOCALHOST:48765", appJs("no-cache")},
      {"foreign host before the key", withKey("GET /api/x HTTP/1.1\r\nHost: evil.example"),
       kForeignHost},
      {"api without key", "GET /api/sicherung HTTP/1.1\r\nHost: localhost:48765", kOnlyFromVesmiro},
      {"api with a wrong key",
       "GET /api/x HTTP/1.1\r\nHost: localhost:48765\r\nX-Vesmiro-Key: " + std::string(64, '0'),
       kOnlyFromVesmiro},
      {"unparseable request line", "GET", kBadRequest},
      {"empty header", "", kBadRequest},
  });
}

TEST_F(RouterTest, RoutesTheApiInItsOrder) {
  const std::string host = " HTTP/1.1\r\nHost: localhost:48765";
  const std::string sameOrigin = "\r\nOrigin: http://localhost:48765";
  // "null" is an origin that was sent and is not ours, so it is refused, and the Sec-Fetch-Site
  // line beside it does not rescue it.
  const std::string nullOrigin = "\r\nOrigin: null\r\nSec-Fetch-Site: same-origin";
  // This router has no handlers, so a request that passes its gates ends as not available. That
  // makes the order visible: creating a handoff or using the relay without an own origin is
  // refused first, whereas polling and backup need only the key. Outside the API a method other
  // than GET or HEAD is not allowed, and methods are case-sensitive, so "get" is refused as well.
  expectAnswers({
      {"unlisted path", withKey("GET /api/unbekannt" + host), kNotAvailable},
      {"handoff create, not yet available", withKey("POST /api/scan-handoff" + host + sameOrigin),
       kNotAvailable},
      {"handoff create, foreign origin", withKey("POST /api/scan-handoff" + host + nullOrigin),
       kOnlyFromVesmiro},
      {"handoff create without origin headers", withKey("POST /api/scan-handoff" + host),
       kOnlyFromVesmiro},
      {"GET of the handoff without id", withKey("GET /api/scan-handoff" + host), kNotAvailable},
      {"POST to a handoff id", withKey("POST /api/scan-handoff/abc" + host), kNotAvailable},
      {"handoff poll needs no origin", withKey("GET /api/scan-handoff/abc" + host), kNotAvailable},
      {"backup, not yet available", withKey("GET /api/sicherung/liste" + host), kNotAvailable},
      {"device relay, foreign origin", withKey("POST /api/geraet" + host + nullOrigin),
       kOnlyFromVesmiro},
      {"device relay, not yet available", withKey("DELETE /api/geraet" + host + sameOrigin),
       kNotAvailable},
      {"DELETE of a page", "DELETE /index.html" + host, kMethodNotAllowed},
      {"lower-case get is another method", "get /index.html" + host, kMethodNotAllowed},
      {"POST of a page", "POST /" + host, kMethodNotAllowed},
  });
}

TEST_F(RouterTest, HandsGuardedRequestsToTheirHandlers) {
  std::vector<std::string> calls;
  auto record = [&calls](std::string name) {
    // The name is captured by value because the handler outlives the call that made it; the list
    // is captured by reference so all handlers write to the one the test reads.
    return [&calls, name](const ConnectionPtr& connection, ApiRequest request) {
      calls.push_back(name + " " + request.line.method + " " + request.line.path + " [" +
                      request.pathRest + "] " + request.body);
      // The handler has to answer, as the test expects one send for every request, handled or not.
      connection->send("handled");
    };
  };
  // A second router on the same web root, because the one in the fixture was built without
  // handlers.
  Router router(web_.root(), ApiHandlers{.createHandoff = record("create"),
                                         .pollHandoff = record("poll"),
                                         .backup = record("backup"),
                                         .deviceRelay = record("relay")});
  const std::string host = " HTTP/1.1\r\nHost: 127.0.0.1:48765";
  // No Origin line here: a Referer from this server is accepted in its place, even with a path
  // behind the port.
  const std::string sameOrigin = "\r\nReferer: http://127.0.0.1:48765/index.html";
  const struct {
    std::string headerText;
    std::string call;  // empty: no handler runs
  } cases[] = {
      {withKey("POST /api/scan-handoff" + host + sameOrigin),
       "create POST /api/scan-handoff [] body"},
      {withKey("POST /api/scan-handoff" + host), ""},
      {withKey("GET /api/scan-handoff/a%20b" + host), "poll GET /api/scan-handoff/a b [a b] body"},
      {withKey("GET /api/sicherung" + host), "backup GET /api/sicherung [] body"},
      {withKey("POST /api/sicherung/datei/x.json.gz" + host),
       "backup POST /api/sicherung/datei/x.json.gz [] body"},
      {withKey("GET /api/sicherungen" + host), ""},
      {withKey("PUT /api/geraet" + host + sameOrigin), "relay PUT /api/geraet [] body"},
      {withKey("PUT /api/geraet" + host), ""},
      {"GET /api/sicherung" + host, ""},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so a call left over from the one before cannot pass as this one's.
    calls.clear();
    auto connection = testing::makeRecordingConnection();
    router.route(connection, c.headerText, "body", kServerPort);
    EXPECT_EQ(connection->sends, 1) << c.headerText;
    if (c.call.empty()) {
      EXPECT_TRUE(calls.empty()) << c.headerText;
      // Without a handler the single answer must be the router's own.
      EXPECT_NE(connection->sent, "handled") << c.headerText;
    } else {
      // Comparing the whole list also rules out a second handler running for the same request.
      EXPECT_EQ(calls, std::vector<std::string>{c.call}) << c.headerText;
    }
  }
}

}  // namespace
}  // namespace vesmiro::server

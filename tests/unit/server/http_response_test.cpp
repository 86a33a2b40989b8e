/*
 * Checks the bytes formatAnswer produces from an Answer, that is the status line and header block
 * up to the blank line, and the policy text that goes with HTML. Fields a test leaves out take
 * their defaults, so the tests also fix what an answer says when nothing was set. The policy is
 * compared in full for made-up hosts, while elsewhere contentSecurityPolicy() supplies the text,
 * because it depends on the hosts of the build.
 */
#include "server/http_response.h"
#include "server/content_security_policy.h"

#include <gtest/gtest.h>

namespace vesmiro::server {
namespace {

TEST(HttpResponse, StatusLinesUseTheTableAndOkForEverythingElse) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "OK"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {410, "Gone"},
      {413, "Payload Too Large"},
      {421, "Misdirected Request"},
      {503, "Service Unavailable"},
      {415, "OK"},
      {502, "OK"},
  };
  for (const auto& [status, phrase] : cases) {
    std::string bytes = formatAnswer(Answer{.status = status, .contentType = "text/plain"});
    // The line break is part of the comparison, so a longer phrase would fail too. 415 and 502 are
    // missing from the phrase table and keep their number with "OK" behind it.
    EXPECT_TRUE(bytes.starts_with("HTTP/1.1 " + std::to_string(status) + " " + phrase + "\r\n"))
        << status;
  }
}

TEST(HttpResponse, HeaderBlockInItsFixedOrder) {
  std::string bytes = formatAnswer(Answer{.status = 304,
                                          .contentType = "text/html; charset=utf-8",
                                          .contentLength = 0,
                                          .cacheControl = "no-cache",
                                          .entityTag = "\"18c-3\""});
  // Comparing the whole block catches a changed order, an extra line and a missing blank line at
  // the end alike.
  EXPECT_EQ(bytes,
            "HTTP/1.1 304 Not Modified\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 0\r\n"
            "Cache-Control: no-cache\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n"
            "ETag: \"18c-3\"\r\n"
            "Content-Security-Policy: " +
                contentSecurityPolicy() +
                "\r\n"
                "\r\n");
}

TEST(HttpResponse, HeadAnswersAnnounceTheFullLengthWithoutBody) {
  // The length is stated, not measured, so 20,480 can be announced with no body present. With no
  // cache rule set the answer says no-store, and without a tag there is no ETag line.
  std::string bytes = formatAnswer(Answer{.contentType = "image/png", .contentLength = 20480});
  EXPECT_TRUE(
      bytes.ends_with("Content-Length: 20480\r\nCache-Control: no-store\r\n"
                      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n"));
}

TEST(HttpResponse, PolicyLineOnlyForHtmlOrWhenForced) {
  const std::string line = "Content-Security-Policy: ";
  EXPECT_EQ(formatAnswer(Answer{.contentType = "text/javascript; charset=utf-8"}).find(line),
            std::string::npos);
  // forcePolicy adds the line to a type that would otherwise go without it.
  EXPECT_NE(
      formatAnswer(Answer{.contentType = "text/javascript; charset=utf-8", .forcePolicy = true})
          .find(line),
      std::string::npos);
  EXPECT_EQ(formatAnswer(Answer{.contentType = "application/json; charset=utf-8"}).find(line),
            std::string::npos);
}

TEST(ContentSecurityPolicy, DirectivesInTheirOrderFromTheBuildHosts) {
  // Distinct names show where each host ends up: the first appears with https and wss, the second
  // also with a www form, and the pay hosts partly as wildcards.
  support::ExternalHosts hosts{"auth.example",        "maker.example",  "pay.example",
                               "paynet.example",      "js.pay.example", "hooks.pay.example",
                               "checkout.pay.example"};
  EXPECT_EQ(buildContentSecurityPolicy(hosts),
            "default-src 'self'; "
            "script-src 'self' https://js.pay.example; "
            "style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https:; "
            "font-src 'self' data:; "
            "media-src 'self' data: blob: https:; "
            "connect-src 'self' data: blob: https://auth.example wss://auth.example "
            "https://maker.example https://www.maker.example https://*.pay.example "
            "https://*.paynet.example; "
            "frame-src https://js.pay.example https://*.js.pay.example https://hooks.pay.example "
            "https://checkout.pay.example https://*.paynet.example; "
            "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
}

}  // namespace
}  // namespace vesmiro::server

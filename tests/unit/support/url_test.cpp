/*
 * Checks how a URL is cut into its parts and how a query is split into decoded items. Both
 * functions return an empty optional for text they refuse.
 */
#include "support/url.h"

#include <gtest/gtest.h>

namespace vesmiro::support {
namespace {

TEST(ParseURL, ReadsSchemeHostPortPathAndQuery) {
  struct Case {
    const char* text;
    bool valid;
    const char* scheme;
    const char* host;
    std::optional<std::uint16_t> port;
    const char* path;
    std::optional<std::string> query;
  };
  // A missing port stays empty instead of becoming the scheme's default. User name and fragment
  // are dropped, the brackets of an IPv6 host stay, and 99999 fails because a port has 16 bits.
  const Case cases[] = {
      {"http://localhost:48765", true, "http", "localhost", 48765, "", std::nullopt},
      {"http://localhost/a/b?x=1#frag", true, "http", "localhost", std::nullopt, "/a/b", "x=1"},
      {"vesmiroapp://scan?json=abc", true, "vesmiroapp", "scan", std::nullopt, "", "json=abc"},
      {"http://user@[::1]:80/", true, "http", "[::1]", 80, "/", std::nullopt},
      {"http://localhost:99999", false},
      {"http://localhost:8a", false},
      {"null", false},
      {"1http://x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto parts = parseURL(c.text);
    ASSERT_EQ(parts.has_value(), c.valid) << c.text;
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, c.scheme) << c.text;
    EXPECT_EQ(parts->host, c.host) << c.text;
    EXPECT_EQ(parts->port, c.port) << c.text;
    EXPECT_EQ(parts->path, c.path) << c.text;
    EXPECT_EQ(parts->query, c.query) << c.text;
  }
}

TEST(ParseQueryItems, SplitsAndDecodesLikeAUrlNotAForm) {
  // Five items: `b` has no `=` and so no value, while a lone `=` has an empty name. `%3D` is
  // decoded after the split, and `+` stays a plus.
  auto items = parseQueryItems("a=1&b&c=x%3Dy+z&=&a=2");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 5u);
  EXPECT_EQ((*items)[0].name, "a");
  EXPECT_EQ((*items)[0].value, "1");
  EXPECT_EQ((*items)[1].value, std::nullopt);
  EXPECT_EQ((*items)[2].value, "x=y+z");
  EXPECT_EQ((*items)[3].name, "");
  EXPECT_EQ((*items)[4].value, "2");
  EXPECT_EQ(parseQueryItems("a=%zz"), std::nullopt);
}

}  // namespace
}  // namespace vesmiro::support

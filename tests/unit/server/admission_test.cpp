#include "server/admission.h"
#include "server/launch_key.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vesmiro::server {
namespace {

constexpr std::uint16_t kPort = 48765;

struct CheckCase {
  const char* headers;  // header lines after the request line, CR LF between them
  bool passes;
};

std::string request(const char* headers) {
  return std::string("GET /api/x HTTP/1.1\r\n") + headers;
}

TEST(HostCheck, AcceptsOnlyTheLoopbackNamesWithTheServersPort) {
  const CheckCase cases[] = {
      {"Host: localhost:48765", true},
      {"Host: 127.0.0.1:48765", true},
      {"Host: [::1]:48765", true},
      {"Host: LOCALHOST:48765", true},  // lower-cased before the comparison
      {"host:   [::1]:48765  ", true},
      {"Host: localhost", false},  // the port must be present
      {"Host: localhost:48766", false},
      {"Host: localhost:487650", false},
      {"Host: localhost:4876", false},
      {"Host: localhost:048765", false},
      {"Host: evil.example:48765", false},
      {"Host: localhost.evil.example:48765", false},
      {"Host: 127.0.0.2:48765", false},
      {"Host: ::1:48765", false},
      {"Host:", false},
      {"X-Host: localhost:48765", false},
      {"", false},
      // The first host line wins; a second one cannot rescue or spoil it.
      {"Host: evil.example\r\nHost: localhost:48765", false},
      {"Host: localhost:48765\r\nHost: evil.example", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(passesHostCheck(request(c.headers), kPort), c.passes) << c.headers;
}

TEST(KeyCheck, NeedsTheWholeKeyInItsHeader) {
  const std::string key(64, 'a');
  const std::string oneWrongFirst = "b" + std::string(63, 'a');
  const std::string oneWrongLast = std::string(63, 'a') + "b";
  const struct {
    std::string headers;
    bool passes;
  } cases[] = {
      {"X-Vesmiro-Key: " + key, true},
      {"x-vesmiro-key:" + key, true},
      {"X-VESMIRO-KEY: " + key + " ", true},  // values are trimmed by the header reader
      {"X-Vesmiro-Key: " + oneWrongFirst, false},
      {"X-Vesmiro-Key: " + oneWrongLast, false},
      {"X-Vesmiro-Key: " + std::string(63, 'a'), false},
      {"X-Vesmiro-Key: " + key + "a", false},
      {"X-Vesmiro-Key: " + std::string(64, 'A'), false},  // the key is compared byte for byte
      {"X-Vesmiro-Key:", false},
      {"X-Other-Key: " + key, false},
      {"Host: localhost:48765", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(passesKeyCheck(request(c.headers.c_str()), key), c.passes) << c.headers;
}

TEST(KeyCheck, ComparesWithTheLaunchKeyByDefault) {
  EXPECT_TRUE(passesKeyCheck(request(("X-Vesmiro-Key: " + launchKey()).c_str())));
  std::string wrong = launchKey();
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  EXPECT_FALSE(passesKeyCheck(request(("X-Vesmiro-Key: " + wrong).c_str())));
}

TEST(ConstantTimeComparison, FindsADifferenceAnywhere) {
  const std::string base = "0123456789abcdef";
  EXPECT_TRUE(equalInConstantTime(base, base));
  EXPECT_TRUE(equalInConstantTime("", ""));
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::string changed = base;
    changed[i] ^= 0x01;
    EXPECT_FALSE(equalInConstantTime(base, changed)) << "difference at " << i;
  }
  EXPECT_FALSE(equalInConstantTime(base, base.substr(1)));
}

TEST(LaunchKey, IsSixtyFourLowerCaseHexDigitsAndOneValuePerProcess) {
  // Ask from several threads at once: the once-only creation must hand all of them one value.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = launchKey(); });
  for (auto& thread : threads) thread.join();
  const std::string& key = launchKey();
  ASSERT_EQ(key.size(), 64u);
  for (char c : key) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << key;
  for (const auto& value : seen) EXPECT_EQ(value, key);
  // 32 random bytes that are all zero mean the generator was never asked.
  EXPECT_NE(key, std::string(64, '0'));
}

TEST(OriginCheck, FollowsOriginThenFetchSiteThenReferer) {
  const CheckCase cases[] = {
      {"Origin: http://localhost:48765", true},
      {"Origin: http://127.0.0.1:48765", true},
      // A present origin decides alone, whatever the other headers say.
      {"Origin: null\r\nSec-Fetch-Site: same-origin", false},
      {"Origin: http://evil.example\r\nReferer: http://localhost:48765/", false},
      {"Origin: http://[::1]:48765", false},  // the IPv6 host serves no page
      {"Origin: http://localhost:48765/", false},
      {"Origin: http://LOCALHOST:48765", false},  // origins are compared as sent
      {"Origin: https://localhost:48765", false},
      {"Origin: http://localhost:48766", false},
      {"Sec-Fetch-Site: same-origin", true},
      {"Sec-Fetch-Site: same-site", false},
      {"Sec-Fetch-Site: cross-site\r\nReferer: http://localhost:48765/", true},
      {"Referer: http://127.0.0.1:48765/index.html", true},
      {"Referer: http://localhost:48765", true},
      {"Referer: http://localhost:487651/", false},  // the port merely begins with the digits
      {"Referer: http://localhost:487651", false},
      {"Referer: http://localhost:48765.evil.example/", false},
      {"Referer: http://[::1]:48765/", false},
      {"Referer: http://evil.example/http://localhost:48765/", false},
      {"Host: localhost:48765", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(passesOriginCheck(request(c.headers), kPort), c.passes) << c.headers;
}

}  // namespace
}  // namespace vesmiro::server

/*
 * Pins down which device relay requests validateDeviceRequest accepts, which of two refusal texts
 * it gives otherwise, and how splitDeviceAnswer cuts raw reply bytes into lines. Both functions
 * are called directly with literal strings, so neither a connection nor a device takes part. A
 * refusal is compared by its text, because the text tells which group of checks stopped the
 * request.
 */
#include "server/device_relay_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesmiro::server {
namespace {

// The host goes into the JSON unescaped, so a case must hold no quote or backslash. Port and line
// are valid by themselves, which leaves the host as the only ground for a refusal.
std::string withHost(std::string_view host) {
  return R"({"host":")" + std::string(host) + R"(","port":23,"lines":["ping"]})";
}

TEST(DeviceRequest, HostForms) {
  struct Case {
    std::string_view host;
    bool accepted;
  };
  // The 172 range runs from 172.16 to 172.31, so 172.15 and 172.32 are its outer neighbours. A
  // part may have up to three digits: 020 passes, 0020 does not, although both mean 20. Loopback,
  // names and IPv6 are refused, even an IPv6 form that wraps a private IPv4 address.
  const std::vector<Case> cases = {
      {"192.168.1.20", true},   {"10.0.0.1", true},        {"172.16.0.1", true},
      {"172.31.255.255", true}, {"010.001.002.003", true}, {"192.168.001.020", true},
      {"172.15.0.1", false},    {"172.32.0.1", false},     {"192.168.1", false},
      {"192.168.1.256", false}, {"192.168.1.1.1", false},  {"8.8.8.8", false},
      {"127.0.0.1", false},     {"192.168..1", false},     {"192.168.1.0020", false},
      {"nas.local", false},     {"fd00::1", false},        {"::ffff:192.168.1.2", false},
      {" 192.168.1.2", false},  {"192.168.1.+2", false},   {"", false},
  };
  for (const auto& c : cases) {
    auto result = validateDeviceRequest("POST", withHost(c.host));
    if (c.accepted) {
      EXPECT_TRUE(result) << c.host;
    } else {
      // The next line reads the error, which exists only in a refused result, so an accepted one
      // has to end the test here.
      ASSERT_FALSE(result) << c.host;
      EXPECT_EQ(result.error().text, kPrivateNetworkOnlyText) << c.host;
    }
  }
  auto leadingZeros = validateDeviceRequest("POST", withHost("010.001.002.003"));
  ASSERT_TRUE(leadingZeros);
  // Leading zeros are decimal, not octal: 010 is ten.
  EXPECT_EQ(leadingZeros->address, (std::array<std::uint8_t, 4>{10, 1, 2, 3}));
}

TEST(DeviceRequest, Table) {
  struct Case {
    std::string_view method;
    std::string body;
    std::string_view refusal;  // empty: accepted
  };
  // Builds 41 short lines with a comma before each but the first, so the body stays valid JSON and
  // only the number of lines is wrong.
  const std::string tooMany = [] {
    std::string lines;
    for (int i = 0; i < 41; ++i) lines += std::string(i ? "," : "") + "\"l\"";
    return R"({"host":"10.0.0.2","port":23,"lines":[)" + lines + "]}";
  }();
  // A bad method, body or host gets the private-network text; with these in order, a bad port,
  // line or wait gets the other one. The oversized body also lacks a port yet gets the first text,
  // so size is judged before the port. Port 65559 is 65536 + 23 and would pass as 23 if it were
  // narrowed to 16 bits before the comparison. Limits are inclusive: a wait of 50 or 1000 and a
  // line of 64 characters pass, 49, 1001 and 65 do not.
  const std::vector<Case> cases = {
      {"POST", R"({"host":"192.168.0.9","port":23,"lines":["a"]})", ""},
      {"POST", R"({"host":"192.168.0.9","port":23,"lines":["a"],"waitMs":50})", ""},
      {"POST", R"({"host":"192.168.0.9","port":23,"lines":["a"],"waitMs":1000})", ""},
      {"POST", R"({"host":"192.168.0.9","port":23,"lines":["a"],"waitMs":"x"})", ""},
      {"POST", R"({"host":"10.0.0.2","port":23,"lines":[")" + std::string(64, '~') + "\"]}", ""},
      {"GET", R"({"host":"192.168.0.9","port":23,"lines":["a"]})", kPrivateNetworkOnlyText},
      {"post", R"({"host":"192.168.0.9","port":23,"lines":["a"]})", kPrivateNetworkOnlyText},
      {"POST", "[]", kPrivateNetworkOnlyText},
      {"POST", "{", kPrivateNetworkOnlyText},
      {"POST", R"({"host":192})", kPrivateNetworkOnlyText},
      {"POST", R"({"port":23,"lines":["a"]})", kPrivateNetworkOnlyText},
      {"POST", R"({"host":"10.0.0.2","lines":["a"],"pad":")" + std::string(16'400, 'x') + "\"}",
       kPrivateNetworkOnlyText},
      {"POST", R"({"host":"10.0.0.2","port":22,"lines":["a"]})", kInvalidDeviceRequestText},
      {"POST", R"({"host":"10.0.0.2","lines":["a"]})", kInvalidDeviceRequestText},
      {"POST", R"({"host":"10.0.0.2","port":"23","lines":["a"]})", kInvalidDeviceRequestText},
      {"POST", R"({"host":"10.0.0.2","port":65559,"lines":["a"]})", kInvalidDeviceRequestText},
      {"POST", R"({"host":"10.0.0.2","port":23,"lines":["a\tb"]})", kInvalidDeviceRequestText},
      {"POST", R"({"host":"10.0.0.2","port":23,"lines":["\u00e4"]})", kInvalidDeviceRequestText},
      {"POST", R"({"host":"10.0.0.2","port":23,"lines":["a\rb"]})", kInvalidDeviceRequestText},
      {"POST", R"({"host":"10.0.0.2","port":23,"lines":[""]})", kInvalidDeviceRequestText},
      {"POST", R"({"host":"10.0.0.2","port":23,"lines":[")" + std::string(65, 'a') + "\"]}",
       kInvalidDeviceRequestText},
      {"POST", R"({"host":"10.0.0.2","port":23,"lines":[]})", kInvalidDeviceRequestText},
      {"POST", R"({"host":"10.0.0.2","port":23,"lines":["a",1]})", kInvalidDeviceRequestText},
      {"POST", R"({"host":"10.0.0.2","port":23})", kInvalidDeviceRequestText},
      {"POST", tooMany, kInvalidDeviceRequestText},
      {"POST", R"({"host":"10.0.0.2","port":23,"lines":["a"],"waitMs":49})",
       kInvalidDeviceRequestText},
      {"POST", R"({"host":"10.0.0.2","port":23,"lines":["a"],"waitMs":1001})",
       kInvalidDeviceRequestText},
  };
  for (const auto& c : cases) {
    auto result = validateDeviceRequest(c.method, c.body);
    if (c.refusal.empty()) {
      EXPECT_TRUE(result) << c.method << " " << c.body.substr(0, 100);
    } else {
      ASSERT_FALSE(result) << c.method << " " << c.body.substr(0, 100);
      EXPECT_EQ(result.error().text, c.refusal) << c.method << " " << c.body.substr(0, 100);
    }
  }
  auto defaults = validateDeviceRequest("POST", R"({"host":"10.0.0.2","port":23,"lines":["a"]})");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->waitMs, 150);
}

TEST(DeviceAnswer, LinesEndAtCrLfOrBothAndBlankLinesVanish) {
  EXPECT_EQ(splitDeviceAnswer("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(splitDeviceAnswer("\r\r\n"), std::vector<std::string>{});
  EXPECT_EQ(splitDeviceAnswer("x\xFFy\r"), std::vector<std::string>{"x\xEF\xBF\xBDy"});
  // A long line is cut to the line limit, before a character that would not fit whole.
  std::string longLine = std::string(kMaxDeviceReplyLineBytes - 1, 'a') + "\xC3\xA4" + "tail";
  // The two-byte character would start at the last free byte, so it is left out whole and the line
  // ends one byte below the limit. The rest up to the line end is dropped, not carried into a line
  // of its own, and "ok" follows untouched.
  EXPECT_EQ(splitDeviceAnswer(longLine + "\r\nok"),
            (std::vector<std::string>{std::string(kMaxDeviceReplyLineBytes - 1, 'a'), "ok"}));
}

}  // namespace
}  // namespace vesmiro::server

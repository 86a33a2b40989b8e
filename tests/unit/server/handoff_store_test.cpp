/*
 * Follows a scan from its upload link to the session that polls for it, and checks the helpers
 * around that path. HandoffStore gives each session an id for polling and a separate token for
 * uploading; a session waits, receives one scan, and is forgotten once the scan is delivered or
 * its expiry reported. Uploads are judged for JSON form and schema, either in one go by
 * scanProblem or piecewise by ScanCheck, and both must agree. The remaining tests cover the choice
 * of the LAN address and the encoding of the upload URL for use inside another link.
 */
#include "server/handoff_store.h"
#include "server/handoff_address.h"
#include "server/handoff_routes.h"
#include "server/handoff_scan_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::server {
namespace {

// An accepted scan with a nested object, a fraction and a null, so the check has to walk past
// values it does not judge. Tests also compare it byte for byte with what a poll returns.
constexpr std::string_view kScan = R"({"schema":"vesmiro-scan-v1","walls":[1,2.5,{"a":null}]})";

// A store whose clock the test moves.
struct StoreWithClock {
  // Declared before the store, so it already has its value should the store ask for the time while
  // being built. The clock reads it through this, so a changed now takes effect at the next call;
  // a copied struct would keep reading the original's time.
  std::int64_t now = 1'700'000'000;
  HandoffStore store{[this] { return now; }};
};

TEST(HandoffStore, SessionsHaveLinkSafeIdsAndTokensAndExpireAfter900Seconds) {
  StoreWithClock s;
  auto created = s.store.create();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id.size(), 22u);
  EXPECT_EQ(created->token.size(), 43u);
  // These 64 characters can stand in a URL path without percent-encoding. The search returns npos
  // only when no other character occurs.
  EXPECT_EQ(created->id.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(created->expires, s.now + 900);
  auto other = s.store.create();
  ASSERT_TRUE(other);
  EXPECT_NE(created->id, other->id);
  EXPECT_NE(created->token, other->token);
  // The id is not a credential for the upload.
  EXPECT_EQ(s.store.checkToken(created->id), kUnknownLinkText);
}

TEST(HandoffStore, OneUploadPerLinkThenGoneAfterDelivery) {
  StoreWithClock s;
  auto created = s.store.create();
  ASSERT_TRUE(created);
  EXPECT_EQ(s.store.poll(created->id).status, HandoffStore::Status::waiting);
  // An empty optional means no objection; otherwise the value is the refusal text. Checking a
  // token does not use it up, so the upload on the next line still succeeds.
  EXPECT_EQ(s.store.checkToken(created->token), std::nullopt);
  EXPECT_EQ(s.store.storeUpload(created->token, std::string(kScan)), std::nullopt);
  EXPECT_EQ(s.store.checkToken(created->token), kAlreadySentText);
  EXPECT_EQ(s.store.storeUpload(created->token, std::string(kScan)), kAlreadySentText);

  auto delivered = s.store.poll(created->id);
  EXPECT_EQ(delivered.status, HandoffStore::Status::received);
  EXPECT_EQ(delivered.scan, kScan);
  // Delivery removes the whole session, not just the scan: the id is unknown to a second poll, and
  // the token changes from "already sent" to unknown.
  EXPECT_EQ(s.store.poll(created->id).status, HandoffStore::Status::unknown);
  EXPECT_EQ(s.store.storeUpload(created->token, std::string(kScan)), kUnknownLinkText);
}

TEST(HandoffStore, ExpiryIsReportedOnceThenTheSessionIsUnknown) {
  StoreWithClock s;
  auto created = s.store.create();
  ASSERT_TRUE(created);
  // The last second counts as valid: created at 1,700,000,000, the session expires at
  // 1,700,000,900 and still works then. One second later it is refused.
  s.now += 900;
  EXPECT_EQ(s.store.poll(created->id).status, HandoffStore::Status::waiting);
  EXPECT_EQ(s.store.checkToken(created->token), std::nullopt);
  s.now += 1;
  EXPECT_EQ(s.store.checkToken(created->token), kExpiredLinkText);
  EXPECT_EQ(s.store.storeUpload(created->token, std::string(kScan)), kExpiredLinkText);
  // Only this poll forgets the session. The token checks before it report the expiry without
  // removing anything, or the answer here would already be unknown.
  EXPECT_EQ(s.store.poll(created->id).status, HandoffStore::Status::expired);
  EXPECT_EQ(s.store.poll(created->id).status, HandoffStore::Status::unknown);
}

TEST(HandoffStore, LateScanIsDeliveredUnlessAnotherHandoffPrunedIt) {
  StoreWithClock s;
  auto kept = s.store.create();
  auto pruned = s.store.create();
  ASSERT_TRUE(kept && pruned);
  ASSERT_EQ(s.store.storeUpload(kept->token, std::string(kScan)), std::nullopt);
  ASSERT_EQ(s.store.storeUpload(pruned->token, std::string(kScan)), std::nullopt);
  s.now += 901;
  // Both scans are one second past their expiry here. Polling alone still delivers, while create()
  // throws out expired sessions, so the kept one has to be polled before the next create().
  EXPECT_EQ(s.store.poll(kept->id).status, HandoffStore::Status::received);
  ASSERT_TRUE(s.store.create());
  EXPECT_EQ(s.store.poll(pruned->id).status, HandoffStore::Status::unknown);
}

TEST(HandoffStore, RefusedScansLeaveTheLinkUsable) {
  StoreWithClock s;
  auto created = s.store.create();
  ASSERT_TRUE(created);
  // Neither refusal uses up the link: the session keeps waiting, and the same token takes a valid
  // scan afterwards.
  EXPECT_EQ(s.store.storeUpload(created->token, "[1,2]"), kScanUnknownFormatText);
  EXPECT_EQ(s.store.storeUpload(created->token, "{\"schema\":"), kScanNotJsonText);
  EXPECT_EQ(s.store.poll(created->id).status, HandoffStore::Status::waiting);
  EXPECT_EQ(s.store.storeUpload(created->token, "\xEF\xBB\xBF" + std::string(kScan)), std::nullopt);
  // A byte-order mark may open a JSON text but not stand inside the poll answer.
  EXPECT_EQ(s.store.poll(created->id).scan, kScan);
}

TEST(ScanCheck, Table) {
  struct Case {
    std::string body;
    std::optional<std::string_view> problem;
  };
  const std::vector<Case> cases = {
      {std::string(kScan), std::nullopt},
      {R"( {"x":{"schema":"other"},"schema":"vesmiro-scan-v1"} )", std::nullopt},
      {R"({"schema":"other","schema":"vesmiro-scan-v1"})", std::nullopt},
      {R"({"schema":"vesmiro-scan-v1","schema":"other"})", kScanUnknownFormatText},
      {R"({"schema":"vesmiro-scan-v1","schema":1})", kScanUnknownFormatText},
      {R"([{"schema":"vesmiro-scan-v1"}])", kScanUnknownFormatText},
      {R"({"x":{"schema":"vesmiro-scan-v1"}})", kScanUnknownFormatText},
      {R"({"schema":["vesmiro-scan-v1"]})", kScanUnknownFormatText},
      {R"({"schema":"vesmiro-scan-v2"})", kScanUnknownFormatText},
      {R"("vesmiro-scan-v1")", kScanUnknownFormatText},
      {"{}", kScanUnknownFormatText},
      {"", kScanNotJsonText},
      {R"({"schema":"vesmiro-scan-v1"} x)", kScanNotJsonText},
      {R"({"schema":"vesmiro-scan-v1",})", kScanNotJsonText},
      {"[1,2", kScanNotJsonText},
      {"{\"schema\":\"vesmiro-scan-v1\",\"n\":\"\xC3\x28\"}", kScanNotJsonText},
      {std::string(100'000, '[') + std::string(100'000, ']'), kScanUnknownFormatText},
      {R"({"sch\u0065ma":"vesmiro-scan-\u0076\u0031"})", std::nullopt},
      {R"({"schema":"vesmiro-scan-v1x"})", kScanUnknownFormatText},
      {R"({"schemax":"vesmiro-scan-v1"})", kScanUnknownFormatText},
      {"\xEF\xBB\xBF{\"schema\":\"vesmiro-scan-v1\"}", std::nullopt},
      {"\xEF\xBB\xBF", kScanNotJsonText},
      {"\xEF\xBB{}", kScanNotJsonText},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanProblem(c.body), c.problem) << c.body.substr(0, 80);
    // The same verdict when the body arrives in pieces, a byte-order mark split among them too.
    for (std::size_t pieceSize : {1, 2, 5}) {
      // A check keeps its state between pieces, so each piece size needs a fresh one.
      ScanCheck check;
      // The last piece may be shorter, as substr stops at the end. For the empty body nothing
      // arrives at all, and the check still has to report that it is not JSON.
      for (std::size_t at = 0; at < c.body.size(); at += pieceSize)
        check.arrived(std::string_view(c.body).substr(at, pieceSize));
      EXPECT_EQ(check.problem(), c.problem)
          << "pieces of " << pieceSize << ": " << c.body.substr(0, 80);
    }
  }
}

TEST(LanAddress, Table) {
  // Describes an interface that is up and not loopback; the "down and loopback" case sets these
  // two flags the other way.
  auto up = [](std::string name, std::string address) {
    return InterfaceAddress{std::move(name), std::move(address), true, false};
  };
  struct Case {
    const char* what;
    std::vector<InterfaceAddress> interfaces;
    std::optional<std::string> chosen;
  };
  // en0 wins wherever it stands in the list, then the first other en interface, even behind a
  // bridge. Other interfaces come after those. A 169.254 address is passed over, also on en0, and
  // with nothing left there is no address rather than a fallback.
  const std::vector<Case> cases = {
      {"en0 beside another en", {up("en5", "10.0.0.5"), up("en0", "192.168.1.20")}, "192.168.1.20"},
      {"first en",
       {up("br0", "10.1.0.1"), up("en7", "10.0.0.7"), up("en8", "10.0.0.8")},
       "10.0.0.7"},
      {"bridge and tunnel",
       {up("bridge100", "192.168.2.1"), up("utun3", "10.8.0.2")},
       "192.168.2.1"},
      {"only link-local", {up("en0", "169.254.10.3")}, std::nullopt},
      {"link-local en0 beside a bridge",
       {up("en0", "169.254.10.3"), up("bridge0", "192.168.64.1")},
       "192.168.64.1"},
      {"down and loopback",
       {InterfaceAddress{"en0", "192.168.1.2", false, false},
        InterfaceAddress{"lo", "127.0.0.1", true, true}},
       std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseLanAddress(c.interfaces), c.chosen) << c.what;
}

TEST(ScanLink, UploadUrlIsEncodedAsAQueryValue) {
  // Everything but letters and digits is encoded, even the dash, dot and underscore that a query
  // could carry as they are.
  EXPECT_EQ(percentEncodeForQuery("http://192.168.1.2:48480/api/scan-upload/a-b_C9"),
            "http%3A%2F%2F192%2E168%2E1%2E2%3A48480%2Fapi%2Fscan%2Dupload%2Fa%2Db%5FC9");
}

}  // namespace
}  // namespace vesmiro::server

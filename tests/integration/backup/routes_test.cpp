#include "backup/signature.h"
#include "backup_fixture.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/memory_defaults.h"
#include "server/backup_routes.h"
#include "server/launch_key.h"
#include "server/local_server.h"
#include "support/loopback.h"

namespace vesmiro::testing {
namespace {

// The backup routes behind a real local server on loopback, with the launch key and the page's
// own origin unless a case says otherwise.
class BackupRoutesTest : public BackupStoreTest {
 protected:
  void SetUp() override {
    web.write("index.html", "<!doctype html>");
    server::LocalServerOptions options;
    options.defaultPorts = freePorts(1);
    server::ApiHandlers handlers;
    handlers.backup = server::makeBackupRoutes(*store, systemLog);
    server = server::LocalServer::create(
        web.path(), server::LocalServerDependencies{mainQueue, defaults, {}, {}, handlers},
        options);
    server->start();
    ASSERT_TRUE(mainQueue.runUntil([&] { return server->baseURL() || server->failure(); }));
    ASSERT_TRUE(server->baseURL()) << server->failure().value_or("");
    port = options.defaultPorts[0];
  }

  std::string origin() const { return "Origin: http://localhost:" + std::to_string(port) + "\r\n"; }

  Response request(const std::string& method, const std::string& target,
                   const std::string& extraHeaders, const std::string& body = {},
                   bool withKey = true) {
    std::string text = method + " " + target +
                       " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n" +
                       extraHeaders;
    if (withKey) text += "X-Vesmiro-Key: " + server::launchKey() + "\r\n";
    if (!body.empty() || method == "POST")
      text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    auto exchange = sendRequest(port, text);
    auto response = parseResponse(exchange.received);
    if (!response) {
      ADD_FAILURE() << "no answer to " << method << " " << target;
      return {};
    }
    return *response;
  }

  Response post(const std::string& target, const std::string& body,
                const std::string& type = "application/json") {
    return request("POST", target, origin() + "Content-Type: " + type + "\r\n", body);
  }

  static std::string fehler(const Response& response) {
    auto body = nlohmann::json::parse(response.body, nullptr, false);
    return body.is_object() && body.contains("fehler") ? body["fehler"].get<std::string>() : "";
  }

  TemporaryFolder web;
  platform::testing::ManualMainQueue mainQueue;
  platform::testing::MemoryDefaults defaults;
  std::shared_ptr<server::LocalServer> server;
  std::uint16_t port = 0;
};

TEST_F(BackupRoutesTest, SaveListStatusAndDownload) {
  auto envelope = envelopeText({{"art", "vorher"}});
  auto saved = post("/api/sicherung", envelope, "application/json; charset=utf-8");
  ASSERT_EQ(saved.status, 200) << saved.head << saved.body;
  EXPECT_NE(saved.head.find("Content-Type: application/json; charset=utf-8"), std::string::npos);
  // The page reads these bodies as they stand: compact, members in the order of their names.
  const std::string name = nlohmann::json::parse(saved.body).value("datei", "");
  const std::string bytes = std::to_string(std::filesystem::file_size(root() / name));
  EXPECT_EQ(saved.body, R"({"bytes":)" + bytes + R"(,"datei":")" + name +
                            R"x(","ordner":"in der App (Programmdaten von Vesmiro)"})x");

  setModified(root() / name, localMoment("2026-06-10", 12, 0, 7));
  auto list = request("GET", "/api/sicherung/liste?konto=", origin());
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body, R"({"dateien":[{"art":"vorher","bytes":)" + bytes + R"(,"name":")" + name +
                           R"(","zeit":"2026-06-10T12:00:07"}]})");

  auto status = request("GET", "/api/sicherung", origin());
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(status.body,
            R"({"anzahl":0,"letzte":null,"letzteZeit":null,)"
            R"x("ordner":"in der App (Programmdaten von Vesmiro)","verfuegbar":true})x");
  const auto daily = BackupStoreTest::saved();
  setModified(root() / daily, localMoment("2026-06-10", 12, 5, 9));
  status = request("GET", "/api/sicherung", origin());
  EXPECT_EQ(status.body,
            R"({"anzahl":1,"letzte":")" + daily +
                R"(","letzteZeit":"2026-06-10T12:05:09",)"
                R"x("ordner":"in der App (Programmdaten von Vesmiro)","verfuegbar":true})x");

  auto download = request("GET", "/api/sicherung/datei/" + name, origin());
  ASSERT_EQ(download.status, 200) << download.head;
  EXPECT_TRUE(download.body == fileText(root() / name));
  EXPECT_NE(download.head.find("Content-Type: application/gzip\r\n"), std::string::npos);
  EXPECT_NE(download.head.find("Cache-Control: no-store"), std::string::npos);
  EXPECT_EQ(download.head.find("ETag"), std::string::npos);
  EXPECT_EQ(download.head.find("Content-Security-Policy"), std::string::npos);
  // Decoded twice: once with the path, once as the name.
  auto encoded = request(
      "GET", "/api/sicherung/datei/" + name.substr(0, 5) + "%2525" + name.substr(5), origin());
  EXPECT_EQ(encoded.status, 404);
}

TEST_F(BackupRoutesTest, EveryRefusalHasItsStatusAndText) {
  const std::string json = "Content-Type: application/json\r\n";
  const std::string otherAccount = envelopeText({{"konto", kAccountB}});
  struct Case {
    const char* name;
    std::string method, target, headers, body;
    int status;
    std::string fehler;  // empty: no JSON error body
  };
  const std::string o = origin();
  const Case cases[] = {
      {"no origin", "GET", "/api/sicherung", "", "", 403, "Nur aus Vesmiro selbst."},
      {"foreign origin", "GET", "/api/sicherung/liste", "Origin: http://evil.example\r\n", "", 403,
       "Nur aus Vesmiro selbst."},
      {"account id in upper case", "GET", "/api/sicherung?konto=" + std::string(36, 'A'), o, "",
       400, "Unbekannter Account."},
      {"account id of 35", "GET", "/api/sicherung/liste?konto=" + std::string(35, 'a'), o, "", 400,
       "Unbekannter Account."},
      {"account id of 37", "GET", "/api/sicherung/liste?konto=" + std::string(37, 'a'), o, "", 400,
       "Unbekannter Account."},
      {"account id that does not decode", "GET", "/api/sicherung?konto=%zz", o, "", 400,
       "Unbekannter Account."},
      {"invalid account before wrong method", "POST", "/api/sicherung/liste?konto=x", o, "", 400,
       "Unbekannter Account."},
      {"wrong method on the list", "POST", "/api/sicherung/liste", o, "", 405, ""},
      {"wrong method on the store", "DELETE", "/api/sicherung", o, "", 405, ""},
      {"text instead of JSON", "POST", "/api/sicherung", o + "Content-Type: text/plain\r\n",
       envelopeText(), 415, "Die Sicherung muss application/json sein."},
      {"no content type", "POST", "/api/sicherung", o, envelopeText(), 415,
       "Die Sicherung muss application/json sein."},
      {"not a backup", "POST", "/api/sicherung", o + json, "[1]", 400, "Keine Vesmiro-Sicherung."},
      {"backup of another account", "POST", "/api/sicherung?konto=" + kAccountA, o + json,
       otherAccount, 400, "Die Sicherung gehört zu einem anderen Account."},
      {"unknown download", "GET", "/api/sicherung/datei/vesmiro-sicherung-2026-01-01.json.gz", o,
       "", 404, "Diese Sicherung gibt es auf diesem Gerät nicht."},
      {"download with a path", "GET", "/api/sicherung/datei/..%2Fschluessel", o, "", 404,
       "Diese Sicherung gibt es auf diesem Gerät nicht."},
      {"unknown sub-path", "GET", "/api/sicherung/andere", o, "", 404, "Nicht gefunden."},
  };
  for (const auto& c : cases) {
    auto response = request(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(response.status, c.status) << c.name << "\n" << response.head;
    EXPECT_EQ(fehler(response), c.fehler) << c.name << "\n" << response.body;
    if (c.status == 405) {
      EXPECT_TRUE(response.body.empty()) << c.name;
      EXPECT_NE(response.head.find("Content-Type: text/plain\r\n"), std::string::npos) << c.name;
    }
    if (c.status == 415) {
      EXPECT_TRUE(response.head.starts_with("HTTP/1.1 415 OK\r\n")) << c.name << response.head;
    }
  }
  EXPECT_EQ(request("GET", "/api/sicherung", origin(), "", false).status, 403) << "no launch key";
}

TEST_F(BackupRoutesTest, StoreFailureIsLoggedAndReportedAsAFullDisk) {
  // The account folder cannot be created where a file holds its name.
  home.write("support/Sicherungen/konto-" + kAccountA, "x");
  auto response = post("/api/sicherung?konto=" + kAccountA, envelopeText({{"konto", kAccountA}}));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(fehler(response),
            "Die Sicherung ließ sich nicht schreiben. Ist der Speicher des Computers voll?");
  auto lines = systemLog.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("Vesmiro Sicherung: ")) << lines.back();
}

TEST_F(BackupRoutesTest, LockedStoreSaysSo) {
  home.write("support/Schluessel/sicherung.key", std::string(31, 'k'));
  auto response = post("/api/sicherung", envelopeText());
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(fehler(response), "Das Gerät ist gesperrt; die Sicherung folgt beim nächsten Mal.");
}

}  // namespace
}  // namespace vesmiro::testing

namespace vesmiro::server {
namespace {

TEST(KontoOfQuery, TakesTheFirstKontoItemAndMarksUnreadableOnes) {
  const std::string id = "0b8e4c1a-3f2d-4e5b-9a7c-1d2e3f4a5b6c";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {"x=1", std::nullopt},
      {"konto=" + id, id},
      {"a=b&konto=" + id + "&konto=zweites", id},
      {"konto=", ""},
      {"konto", std::nullopt},
      {"konto&konto=" + id, std::string("?")},  // the first item has no value
      {"konto=%30", "0"},
      {"konto=%zz", "?"},
      {"x=%zz&konto=" + id, "?"},  // one bad escape spoils the whole reference
      {"kont%6F=abc", "abc"},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(kontoOfQuery(query), expected) << query;
}

}  // namespace
}  // namespace vesmiro::server

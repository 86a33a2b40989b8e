/*
 * Answers the page's backup requests with the help of one `BackupStore`: status, save, list and
 * download. The handler from `makeBackupRoutes` checks the origin, then the account id in the
 * query, and only then picks an answer by path and method. The checked account id goes along into
 * the status, save, list and file lookups, so a request works on the account it named. Results
 * leave as JSON, except for a download, which sends the stored file's bytes.
 */
#include "server/backup_routes.h"

#include "backup/accounts.h"
#include "backup/backup_store.h"
#include "platform/system_log.h"
#include "server/admission.h"
#include "server/api_paths.h"
#include "server/http_response.h"
#include "support/atomic_file.h"
#include "support/text.h"
#include "support/url.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vesmiro::server {

namespace {

constexpr std::string_view kListPath = "/api/sicherung/liste";
constexpr std::string_view kFilePrefix = "/api/sicherung/datei/";

constexpr std::string_view kNotJsonText = "Die Sicherung muss application/json sein.";
constexpr std::string_view kNotWrittenText =
    "Die Sicherung ließ sich nicht schreiben. Ist der Speicher des Computers voll?";
constexpr std::string_view kUnknownBackupText = "Diese Sicherung gibt es auf diesem Gerät nicht.";
constexpr std::string_view kNotFoundText = "Nicht gefunden.";
constexpr std::string_view kJsonType = "application/json";

// The text goes out under the key "fehler". The `replace` handler makes `dump` substitute bytes
// that are not valid UTF-8, where the default would throw.
void sendError(Connection& connection, int status, std::string_view message) {
  sendJsonAnswer(connection, status,
                 nlohmann::json{{"fehler", message}}.dump(
                     -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The page's backup answers. Every text in them is a backup's name, kind or time, or a fixed
// German text, so encoding cannot fail.
std::string savedJson(const backup::SavedBackup& saved) {
  return nlohmann::json{
      {"datei", saved.file}, {"bytes", saved.bytes}, {"ordner", backup::kFolderText}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// "letzte" and "letzteZeit" start as null and are overwritten only when the store has a value, so
// the page finds both keys even before the first backup.
std::string statusJson(const backup::BackupStatus& status) {
  nlohmann::json object{{"verfuegbar", true},
                        {"ordner", backup::kFolderText},
                        {"anzahl", status.dailyCount},
                        {"letzte", nullptr},
                        {"letzteZeit", nullptr}};
  if (status.newest) object["letzte"] = *status.newest;
  if (status.newestTime) object["letzteZeit"] = *status.newestTime;
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string listJson(const std::vector<backup::BackupEntry>& entries) {
  // Made an array explicitly, so that no entries give {"dateien":[]}; a default-constructed json
  // value would be written as null.
  auto files = nlohmann::json::array();
  for (const auto& entry : entries)
    files.push_back(
        {{"name", entry.name}, {"bytes", entry.bytes}, {"art", entry.kind}, {"zeit", entry.time}});
  return nlohmann::json{{"dateien", std::move(files)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void sendFile(Connection& connection, const std::filesystem::path& file) {
  auto bytes = support::readFile(file);
  // A file that can't be read, for instance because it went away after the lookup, gets the same
  // answer as an unknown name.
  if (!bytes) return sendError(connection, 404, kUnknownBackupText);
  Answer answer;
  answer.contentType = "application/gzip";
  answer.body = std::move(*bytes);
  sendAnswer(connection, answer);
}

void save(Connection& connection, const ApiRequest& request, backup::BackupStore& store,
          const std::optional<std::string>& konto, platform::SystemLog& systemLog) {
  auto contentType = headerValue(request.headerText, "content-type");
  // Only the start is compared, so "application/json; charset=utf-8" passes too.
  if (!contentType || !contentType->starts_with(kJsonType))
    return sendError(connection, 415, kNotJsonText);
  auto saved = store.save(request.body, store.now(), konto);
  if (saved) return sendJsonAnswer(connection, 200, savedJson(*saved));
  // Only errors marked for the user reach the page in their own words; the text of others goes to
  // the system log and the page gets a fixed message.
  if (saved.error().forUser()) return sendError(connection, 400, saved.error().text);
  systemLog.write("Vesmiro Sicherung: " + saved.error().text);
  sendError(connection, 400, kNotWrittenText);
}

}  // namespace

std::optional<std::string> kontoOfQuery(std::string_view rawQuery) {
  std::optional<std::string> value;
  // The items of "/?" + query read as a URL reference; an escape that does not decode spoils
  // the whole reference, and with it every item.
  if (auto items = support::parseQueryItems(rawQuery)) {
    auto konto = std::ranges::find(*items, "konto", &support::QueryItem::name);
    if (konto != items->end()) value = konto->value;
  }
  // With "konto=%zz" the parse fails and the raw text still holds "konto=", so the result is "?".
  // This is a plain substring search, so "xkonto=1" gives "?" as well.
  if (!value && rawQuery.find("konto=") != std::string_view::npos) return std::string("?");
  return value;
}

ApiHandler makeBackupRoutes(backup::BackupStore& store, platform::SystemLog& systemLog) {
  // The handler keeps references, so the store and the log must outlive it.
  return [&store, &systemLog](const ConnectionPtr& connection, ApiRequest request) {
    // Comes first, so a foreign page gets the same refusal whatever account or path it asks for.
    if (!passesOriginCheck(request.headerText, request.port))
      return sendOnlyFromVesmiro(*connection);

    // Two layers: a failed check ends here with 400, while a passed one may still hold no account,
    // which the store calls below accept.
    auto konto = backup::checkedKonto(kontoOfQuery(request.line.query));
    if (!konto) return sendError(*connection, 400, konto.error().text);

    const std::string& path = request.line.path;
    const std::string& method = request.line.method;
    if (path == kBackupPath) {
      if (method == "GET")
        return sendJsonAnswer(*connection, 200, statusJson(store.status(*konto)));
      if (method == "POST") return save(*connection, request, store, *konto, systemLog);
      return sendTextAnswer(*connection, 405, "");
    }
    // The prefix ends in a slash, so a path such as "/api/sicherungen" gets 404 here before its
    // method matters.
    if (!path.starts_with(kBackupPrefix)) return sendError(*connection, 404, kNotFoundText);
    if (method != "GET") return sendTextAnswer(*connection, 405, "");
    if (path == kListPath) return sendJsonAnswer(*connection, 200, listJson(store.list(*konto)));
    if (path.starts_with(kFilePrefix)) {
      // The path arrived decoded once already; the name is decoded again, as the page expects.
      std::string name =
          support::percentDecode(std::string_view(path).substr(kFilePrefix.size())).value_or("");
      // The name comes from the request; it is the store that turns it into a path, or into
      // nothing, which becomes the 404.
      auto file = store.backupFile(name, *konto);
      if (!file) return sendError(*connection, 404, kUnknownBackupText);
      return sendFile(*connection, *file);
    }
    sendError(*connection, 404, kNotFoundText);
  };
}

}  // namespace vesmiro::server

#include "backup/envelope.h"
#include "backup/accounts.h"
#include "backup/backup_names.h"
#include "backup/crc32.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesmiro::backup {
namespace {

TEST(Crc32, MatchesTheCheckValuesOfRfc1952) {
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);  // the standard check value of this CRC
  EXPECT_EQ(crc32(std::string(1, '\0')), 0xD202EF8Du);
  EXPECT_EQ(crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

struct EnvelopeCase {
  const char* name;
  std::string json;
  std::optional<Envelope> expected;  // none: invalid
};

Envelope fields(std::string konto, std::string installation, std::string kind) {
  return {std::move(konto), std::move(installation), std::move(kind)};
}

TEST(ReadEnvelope, ReadsOnlyItsMembersAndRefusesWhatIsNoBackup) {
  const std::string schema = R"("schema":"vesmiro-backup-v1")";
  const std::string storage = R"("storage":{"a":[1,{"art":"vorher","schema":0}]})";
  const std::string hundred(100, 'x');
  const EnvelopeCase cases[] = {
      {"minimal", "{" + schema + "," + storage + "}", fields("", "", "tag")},
      {"all members",
       "{" + schema + "," + storage + R"(,"konto":"k","installation":"i","art":"vorher"})",
       fields("k", "i", "vorher")},
      {"storage failure kind", "{" + schema + "," + storage + R"(,"art":"speicherfehler"})",
       fields("", "", "speicherfehler")},
      {"kind with a capital", "{" + schema + "," + storage + R"(,"art":"Vorher"})",
       fields("", "", "tag")},
      {"kind as a number", "{" + schema + "," + storage + R"(,"art":5})", fields("", "", "tag")},
      {"superseded is never taken from the page",
       "{" + schema + "," + storage + R"(,"art":"abgeloest"})", fields("", "", "tag")},
      {"konto and installation not strings",
       "{" + schema + "," + storage + R"(,"konto":7,"installation":["x"]})", fields("", "", "tag")},
      {"installation of 100 characters",
       "{" + schema + "," + storage + R"(,"installation":")" + hundred + "\"}",
       fields("", std::string(64, 'x'), "tag")},
      {"installation counted in characters",
       "{" + schema + "," + storage + R"(,"installation":")" + std::string(70, 'a') + "\xC3\xA4\"}",
       fields("", std::string(64, 'a'), "tag")},
      {"white space around", " \n{" + schema + "," + storage + "}\n ", fields("", "", "tag")},
      {"schema differs in one character", R"({"schema":"vesmiro-backup-v2",)" + storage + "}",
       std::nullopt},
      {"schema in upper case", R"({"schema":"VESMIRO-BACKUP-V1",)" + storage + "}", std::nullopt},
      {"schema not a string", R"({"schema":1,)" + storage + "}", std::nullopt},
      {"storage missing", "{" + schema + "}", std::nullopt},
      {"storage an array", "{" + schema + R"(,"storage":[]})", std::nullopt},
      {"storage a string", "{" + schema + R"(,"storage":"{}"})", std::nullopt},
      {"storage replaced by a later null", "{" + schema + "," + storage + R"(,"storage":null})",
       std::nullopt},
      {"top level an array", "[{" + schema + "," + storage + "}]", std::nullopt},
      {"top level a string", R"("vesmiro-backup-v1")", std::nullopt},
      {"malformed", "{" + schema + "," + storage, std::nullopt},
      {"text after the object", "{" + schema + "," + storage + "}{}", std::nullopt},
      {"empty", "", std::nullopt},
      {"invalid UTF-8", "{" + schema + "," + storage + ",\"installation\":\"\xFF\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = readEnvelope(c.json);
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.name;
    if (!read) continue;
    EXPECT_EQ(read->konto, c.expected->konto) << c.name;
    EXPECT_EQ(read->installation, c.expected->installation) << c.name;
    EXPECT_EQ(read->kind, c.expected->kind) << c.name;
  }
}

// The envelope reader checks JSON in its own single pass; a general parser is the oracle. Every
// mutation of a valid envelope must be judged alike, and read alike when it is valid.
std::optional<Envelope> byDocument(const std::string& text) {
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  auto schema = document.find("schema");
  auto storage = document.find("storage");
  if (schema == document.end() || *schema != "vesmiro-backup-v1" || storage == document.end() ||
      !storage->is_object())
    return std::nullopt;
  auto text_of = [&](const char* name) {
    auto member = document.find(name);
    return member != document.end() && member->is_string() ? member->get<std::string>()
                                                           : std::string();
  };
  std::string kind = text_of("art");
  return Envelope{text_of("konto"), std::string(firstCharacters(text_of("installation"), 64)),
                  kind == "vorher" || kind == "speicherfehler" ? kind : "tag"};
}

TEST(ReadEnvelope, JudgesMutatedEnvelopesLikeAGeneralParser) {
  const std::string seed =
      R"( {"schema":"vesmiro-backup-v1","konto":"k\u00e4\ud83d\ude00","art":"vorher",)"
      R"("storage":{"a":[1,-0.5e+3,true,false,null,{"b":"\"\\\/\b\f\n\r\t"}],"c":{}},)"
      R"("installation":"Küche","x":[[],[{}]]} )";
  ASSERT_TRUE(readEnvelope(seed));
  const std::string alphabet =
      "{}[]\",:\\u0123456789abcdefDdEe.+- \ntrueflsn\x7f\xc3\xa4\xed\xa0\x80";
  std::mt19937 random(1);
  for (int round = 0; round < 30000; ++round) {
    std::string text = seed;
    int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      std::size_t at = random() % text.size();
      char c = alphabet[random() % alphabet.size()];
      switch (random() % 4) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(text.begin() + static_cast<long>(at), c);
          break;
        case 2:
          text.erase(at, 1);
          break;
        default:
          text.resize(at);
          break;
      }
    }
    auto expected = byDocument(text);
    auto read = readEnvelope(text);
    ASSERT_EQ(read.has_value(), expected.has_value()) << text;
    if (!read) continue;
    EXPECT_EQ(read->konto, expected->konto) << text;
    EXPECT_EQ(read->installation, expected->installation) << text;
    EXPECT_EQ(read->kind, expected->kind) << text;
  }
}

TEST(BackupNames, MatchOnlyTheWholePattern) {
  struct Case {
    const char* name;
    bool backup;
    bool daily;
  };
  const Case cases[] = {
      {"vesmiro-sicherung-2026-06-10.json.gz", true, true},
      {"vesmiro-sicherung-2026-06-10-235959.json.gz", true, false},
      {"vesmiro-sicherung-2026-06-10.json.gz.sig", false, false},
      {"vesmiro-sicherung-2026-06-10.json.gz.teil", false, false},
      {"vesmiro-sicherung-2026-6-10.json.gz", false, false},
      {"vesmiro-sicherung-2026-06-10-12345.json.gz", false, false},
      {"Vesmiro-sicherung-2026-06-10.json.gz", false, false},
      {"x/vesmiro-sicherung-2026-06-10.json.gz", false, false},
      {"../vesmiro-sicherung-2026-06-10.json.gz", false, false},
      {"vesmiro-sicherung-2026-06-1a.json.gz", false, false},
      {"vesmiro-sicherung-.json.gz", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isBackupName(c.name), c.backup) << c.name;
    EXPECT_EQ(isDailyName(c.name), c.daily) << c.name;
  }
}

TEST(LocalTime, NamesAndStampsUseTheLocalDayAndTime) {
  auto noon = *startOfDay("2026-06-10") + std::chrono::hours(13) + std::chrono::minutes(5) +
              std::chrono::seconds(9);
  EXPECT_EQ(dailyName(noon), "vesmiro-sicherung-2026-06-10.json.gz");
  EXPECT_EQ(timedName(noon), "vesmiro-sicherung-2026-06-10-130509.json.gz");
  EXPECT_EQ(timestampText(noon), "2026-06-10T13:05:09");
  EXPECT_EQ(dayText(calendarDaysBefore(noon, 14)), "2026-05-27");
  for (const char* day : {"2026-02-29", "2026-13-01", "2026-00-10", "2026-06-31", "20260-6-10"})
    EXPECT_FALSE(startOfDay(day)) << day;
  EXPECT_TRUE(startOfDay("2028-02-29"));
}

TEST(CheckedKonto, TakesLowerCaseIdsOfThirtySixCharacters) {
  const std::string id = "0b8e4c1a-3f2d-4e5b-9a7c-1d2e3f4a5b6c";
  const std::pair<std::optional<std::string>, std::optional<std::string>> taken[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {id, id},
      {std::string(36, '-'), std::string(36, '-')}};
  for (const auto& [value, expected] : taken) {
    auto checked = checkedKonto(value);
    ASSERT_TRUE(checked) << value.value_or("none");
    EXPECT_EQ(*checked, expected) << value.value_or("none");
  }
  const std::vector<std::string> refused{"0B8E4C1A-3F2D-4E5B-9A7C-1D2E3F4A5B6C",
                                         id.substr(1),
                                         id + "0",
                                         "?",
                                         id.substr(0, 35) + "/",
                                         id.substr(0, 35) + "g"};
  for (const auto& value : refused) {
    auto checked = checkedKonto(value);
    ASSERT_FALSE(checked) << value;
    EXPECT_EQ(checked.error().text, "Unbekannter Account.") << value;
  }
}

}  // namespace
}  // namespace vesmiro::backup

/*
 * Runs JsonFileDefaults on real files in temporary folders and checks what it reads, writes back
 * and logs. The first test reads an object through the typed getters, adds one member, removes
 * another and compares the whole file; a second instance on the same path then has to find the
 * same state. The second test starts from an array.
 */
#include "platform/linux/defaults_json_file.h"
#include "platform/testing/recording_system_log.h"
#include "support/atomic_file.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesmiro::platform::linux_backend {
namespace {

using nlohmann::json;

// The stored file is read by people and by the widgets too: every member keeps its JSON form
// through a rewrite, whether this program stores values of its kind or not.
TEST(JsonFileDefaults, KeepsEveryMembersFormThroughARewrite) {
  vesmiro::testing::TemporaryFolder folder;
  auto file = folder.path() / "vesmiro" / "defaults.json";
  const json original = {{"ServerPort", 48765},
                         {"WebStamp", "abc"},
                         {"rooms-summary-v1", {{"at", "x"}, {"rooms", json::array()}}},
                         {"Fremd", true},
                         {"Anteil", 0.5}};
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(support::writeFileAtomically(file, original.dump()));
  platform::testing::RecordingSystemLog log;

  JsonFileDefaults defaults(file, log);
  EXPECT_EQ(defaults.integer("ServerPort"), 48765);
  EXPECT_EQ(defaults.string("WebStamp"), "abc");
  // A member of another kind reads as absent and is not converted: WebStamp holds a string.
  EXPECT_FALSE(defaults.integer("WebStamp"));
  auto summary = defaults.document("rooms-summary-v1");
  ASSERT_TRUE(summary);
  EXPECT_EQ(json::parse(summary->json), original["rooms-summary-v1"]);

  defaults.setValue("Neu", DefaultsDocument{R"({"a":[1,2]})"});
  defaults.removeValue("WebStamp");
  json expected = original;
  expected.erase("WebStamp");
  // The initializer list becomes the object {"a":[1,2]}, because its only element is a pair that
  // begins with a string.
  expected["Neu"] = {{"a", {1, 2}}};
  // Nothing is flushed in between, so both changes must be on disk when their calls return.
  EXPECT_EQ(json::parse(support::readFile(file).value()), expected);

  JsonFileDefaults again(file, log);
  EXPECT_EQ(again.value("Fremd"), DefaultsValue(DefaultsDocument{"true"}));
  EXPECT_EQ(again.integer("ServerPort"), 48765);
  EXPECT_TRUE(log.lines().empty());
}

TEST(JsonFileDefaults, AFileThatIsNoObjectStartsEmptyAndSaysSo) {
  vesmiro::testing::TemporaryFolder folder;
  auto file = folder.path() / "defaults.json";
  // Valid JSON, so the kind of the top-level value is what gets refused, not the syntax.
  ASSERT_TRUE(support::writeFileAtomically(file, "[1, 2]"));
  platform::testing::RecordingSystemLog log;
  JsonFileDefaults defaults(file, log);
  EXPECT_FALSE(defaults.value("ServerPort"));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("is not a JSON object"), std::string::npos);
}

}  // namespace
}  // namespace vesmiro::platform::linux_backend

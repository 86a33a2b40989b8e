/*
 * Checks how a web folder is reduced to one stamp and when a changed stamp clears the caches. The
 * stamp tests build the expected text by hand, one path:size:time line per file, and hash it for
 * comparison. The fixture then runs the whole check repeatedly over one folder and one defaults
 * store, so each result depends on the stamp that the run before it left there.
 */
#include "app/web_content_stamp.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/memory_defaults.h"
#include "support/crypto.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

namespace vesmiro::app {
namespace {

TEST(WebStampLine, SecondsInShortestFixedFormWithAFraction) {
  struct Case {
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {12.0, "/a.js:3:12.0"},
      {12.25, "/a.js:3:12.25"},
      {0.0, "/a.js:3:0.0"},
      {1765888000.0, "/a.js:3:1765888000.0"},
      {1765888000.123, "/a.js:3:1765888000.123"},
      {0.1, "/a.js:3:0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(webStampLine("/a.js", 3, c.seconds), c.line);
}

// Sets access and modification time alike, without following a symlink. The ASSERT leaves just
// this helper, so the calling test would go on after a failure.
void setModified(const std::filesystem::path& path, time_t seconds, long nanoseconds) {
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(WebContentStamp, HashesSortedLinesOfRegularFilesOnly) {
  testing::TemporaryFolder root;
  root.write("index.html", "<p>");
  root.write("sub/.hidden", "12345");
  setModified(root.path() / "index.html", 12, 250'000'000);
  setModified(root.path() / "sub/.hidden", 1'700'000'000, 0);
  // The link has no line in the expected text, so following it or listing it would change the
  // hash.
  std::filesystem::create_symlink(root.path() / "index.html", root.path() / "link.html");

  // "<p>" is 3 bytes and 12 s plus 250,000,000 ns is 12.25. Lines are joined by a newline, with
  // none after the last.
  std::string expected =
      support::lowerHex(support::sha256("/index.html:3:12.25\n/sub/.hidden:5:1700000000.0"));
  EXPECT_EQ(webContentStamp(root.path()), expected);
  // The same folder named with a trailing slash or relative steps gives the same lines.
  EXPECT_EQ(webContentStamp(root.path().string() + "/"), expected);
  EXPECT_EQ(webContentStamp(root.path() / "sub" / ".."), expected);
  EXPECT_EQ(webContentStamp(root.path() / "missing"), "");
}

class WebContentCheckTest : public ::testing::Test {
 protected:
  // Runs the check the way the server does and answers how often the caches were cleared.
  int check() {
    int clears = 0;
    bool continued = false;
    // A new object for every call, as after an app launch: what one run passes to the next sits in
    // defaults_.
    WebContentCheck webCheck(root_.path(), defaults_, mainQueue_, [&](std::function<void()> done) {
      ++clears;
      mainQueue_.async(std::move(done));
    });
    webCheck.run([&] { continued = true; });
    EXPECT_TRUE(mainQueue_.runUntil([&] { return continued; }));
    return clears;
  }

  testing::TemporaryFolder root_;
  platform::testing::MemoryDefaults defaults_;
  platform::testing::ManualMainQueue mainQueue_;
};

TEST_F(WebContentCheckTest, ClearsOnFirstLaunchAndAfterEveryChangeOnly) {
  root_.write("index.html", "<p>");
  EXPECT_EQ(check(), 1) << "first launch";
  auto stored = defaults_.string(kWebStampKey);
  EXPECT_EQ(stored, webContentStamp(root_.path()));
  EXPECT_EQ(check(), 0) << "same files";

  // The content stays the same; the new time alone has to change the stamp.
  setModified(root_.path() / "index.html", 99, 0);
  EXPECT_EQ(check(), 1) << "touched file";
  root_.write("neu.js", "");
  EXPECT_EQ(check(), 1) << "added file";
  EXPECT_EQ(check(), 0);
  EXPECT_NE(defaults_.string(kWebStampKey), stored);
}

}  // namespace
}  // namespace vesmiro::app

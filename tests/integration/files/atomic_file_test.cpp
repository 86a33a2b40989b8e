#include "support/atomic_file.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vesmiro::support {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::size_t entriesIn(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// Another user who may write the folder (a shared group folder, /tmp without protected
// symlinks) plants a link where the temporary file will be made, pointing at the victim's file.
class PlantedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    victim = elsewhere.write("geheim.txt", "nur f\u00FCr mich");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    target = shared.path() / "export.txt";
  }
  void expectVictimUntouched() {
    EXPECT_EQ(readFile(victim).value_or(""), "nur f\u00FCr mich");
    EXPECT_EQ(modeOf(victim), 0600u);
  }

  TemporaryFolder shared;
  TemporaryFolder elsewhere;
  fs::path victim;
  fs::path target;
};

TEST_F(PlantedLinkTest, AtTheOldFixedNameIsNotFollowed) {
  fs::create_symlink(victim, shared.path() / "export.txt.teil");
  ASSERT_TRUE(writeFileAtomically(target, "Export"));
  EXPECT_EQ(readFile(target).value_or(""), "Export");
  EXPECT_FALSE(fs::is_symlink(target));
  expectVictimUntouched();
}

TEST_F(PlantedLinkTest, AtAForeseenRandomNameIsPassedOverOrRefused) {
  fs::create_symlink(victim, shared.path() / "export.txt.vorhergesehen.teil");
  int calls = 0;
  auto foreseenFirst = [&calls] { return ++calls == 1 ? "vorhergesehen" : "frei"; };
  ASSERT_TRUE(writeFileAtomically(target, "Export", 0644, foreseenFirst));
  EXPECT_EQ(readFile(target).value_or(""), "Export");
  expectVictimUntouched();
  // The planted link and the target: no temporary file of ours is left.
  EXPECT_EQ(entriesIn(shared.path()), 2u);

  // A name that is always taken ends in a failure, never in a write through the link; so does
  // a link that points nowhere yet (O_CREAT alone would create the file it names).
  auto dangling = elsewhere.path() / "neu.txt";
  fs::create_symlink(dangling, shared.path() / "export.txt.immer.teil");
  EXPECT_FALSE(writeFileAtomically(target, "anders", 0644, [] { return "vorhergesehen"; }));
  EXPECT_FALSE(writeFileAtomically(target, "anders", 0644, [] { return "immer"; }));
  EXPECT_FALSE(fs::exists(dangling));
  EXPECT_EQ(readFile(target).value_or(""), "Export");
  expectVictimUntouched();
}

TEST(AtomicWriteModeTest, KeepsTheReplacedFilesModeAndMakesPrivateFilesPrivate) {
  TemporaryFolder folder;
  const mode_t umaskBefore = ::umask(022);
  struct Case {
    const char* name;
    std::optional<mode_t> existing;
    mode_t requested;
    mode_t expected;
  } cases[] = {
      {"neu.txt", std::nullopt, 0644, 0644},
      {"gruppe.txt", 0660, 0644, 0660},       // the user's own choice stays
      {"lesbar.txt", 0444, 0644, 0444},
      {"schluessel", std::nullopt, 0600, 0600},
      {"offen-schluessel", 0644, 0600, 0600},  // a private file never stays readable to others
  };
  for (const auto& c : cases) {
    auto path = folder.path() / c.name;
    if (c.existing) {
      (void)folder.write(c.name, "alt");
      ::chmod(path.c_str(), *c.existing);
    }
    ASSERT_TRUE(writeFileAtomically(path, "neu", c.requested)) << c.name;
    EXPECT_EQ(readFile(path).value_or(""), "neu") << c.name;
    EXPECT_EQ(modeOf(path), c.expected) << c.name << std::oct << " " << modeOf(path);
  }
  ::umask(umaskBefore);
}

}  // namespace
}  // namespace vesmiro::support

/*
 * Tests copying over files, naming downloads and the way from a finished download to the user's
 * chosen place, on real temporary folders. destination() gives the path, the fixture writes the
 * bytes there in place of the engine, and finished() asks for a save panel. The tests play the
 * user by calling the callbacks recorded with panels and alerts, and run the main queue by hand
 * before looking for an alert. A failed save leads to an alert, whose answer either opens the next
 * panel or gives the download up.
 */
#include "app/download_saving.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_system_log.h"
#include "platform/testing/recording_web_view.h"
#include "platform/testing/scripted_dialogs.h"
#include "support/atomic_file.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

namespace vesmiro::app {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// An unreadable file yields a marker text, so a comparison fails visibly instead of throwing.
std::string contentOf(const fs::path& path) {
  auto bytes = support::readFile(path);
  return bytes ? *bytes : "<unlesbar>";
}

// The iterator promises no order, so callers compare only the count or a single entry.
std::vector<fs::path> entriesOf(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  return entries;
}

// Holds the process's file-size limit so that writes past `bytes` fail with EFBIG: a full disk
// as the saving code meets it, which also refuses root (folder permissions would not).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG. This has to
    // come before the limit is lowered.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops. An unprivileged process could not raise a lowered hard limit
    // again.
    rlimit limit{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back first, so no write meets it with the old signal handling in place.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(CopyReplacingTest, WritesANewFileAndReplacesAnExistingOneWholeKeepingItsPermissions) {
  TemporaryFolder folder;
  auto source = folder.write("quelle", std::string(200000, 'n'));
  auto fresh = folder.path() / "ziel" / "neu.txt";
  fs::create_directories(fresh.parent_path());
  ASSERT_TRUE(copyReplacing(source, fresh));
  EXPECT_EQ(contentOf(fresh), std::string(200000, 'n'));

  // The old text is longer than the new one, so overwriting without truncating would leave a tail
  // behind "neu".
  auto existing = folder.write("ziel/alt.txt", "alter Inhalt, l\u00E4nger als der neue");
  // Owner-only access differs from what a new file gets under a usual umask, so permissions that
  // were not carried over show up.
  fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write);
  auto small = folder.write("klein", "neu");
  ASSERT_TRUE(copyReplacing(small, existing));
  EXPECT_EQ(contentOf(existing), "neu");
  EXPECT_EQ(fs::status(existing).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Nothing of the copy is left beside the target.
  EXPECT_EQ(entriesOf(fresh.parent_path()).size(), 2u);
}

TEST(CopyReplacingTest, AFailedCopyLeavesTheExistingFileAsItWasAndNoTraces) {
  TemporaryFolder folder;
  auto source = folder.write("quelle", std::string(1 << 20, 'n'));
  const std::string before = "Messung vom Montag\n";
  auto target = folder.write("ziel/messung.txt", before);
  support::Expected<void> copied;
  {
    // The source has 1048576 bytes, so the copy fails partway, after at most 4096. The block ends
    // the limit, which holds for the whole process, before the checks run.
    FileSizeLimit limit(4096);
    copied = copyReplacing(source, target);
  }
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().text.find("File too large"), std::string::npos) << copied.error().text;
  EXPECT_EQ(contentOf(target), before);
  // The target is the only entry left, so the partial copy is gone too.
  EXPECT_EQ(entriesOf(target.parent_path()), std::vector<fs::path>{target});

  // A target whose folder is a file cannot be written at all.
  auto blocker = folder.write("datei", "x");
  EXPECT_FALSE(copyReplacing(source, blocker / "messung.txt"));
  EXPECT_EQ(contentOf(blocker), "x");
}

TEST(DownloadFileNameTest, KeepsPlainNamesAndNamesTheRestVesmiroExport) {
  // Only an empty name, "." and ".." are replaced as a whole. Elsewhere each slash becomes an
  // underscore, which turns "../../.bashrc" into the single file name ".._.._.bashrc".
  const std::pair<const char*, const char*> cases[] = {
      {"raum.json", "raum.json"},
      {"", "Vesmiro Export"},
      {".", "Vesmiro Export"},
      {"..", "Vesmiro Export"},
      {"../../.bashrc", ".._.._.bashrc"},
      {"a/b", "a_b"},
      {"Messung M\u00E4rz.wav", "Messung M\u00E4rz.wav"},
  };
  for (const auto& [suggested, expected] : cases)
    EXPECT_EQ(downloadFileName(suggested), expected) << suggested;
}

class DownloadSavingTest : public ::testing::Test {
 protected:
  // As the engine does: writes the file where it was told and reports it finished.
  fs::path download(platform::DownloadId id, std::string_view name, std::string_view bytes) {
    auto path = saving_.destination(id, name);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(support::writeFileAtomically(path, bytes));
    return path;
  }

  TemporaryFolder temporary_;
  TemporaryFolder documents_;
  platform::testing::ScriptedDialogs dialogs_;
  platform::testing::ManualMainQueue mainQueue_;
  platform::testing::RecordingSystemLog log_;
  // Declared after the members it is built from, so it is constructed after them and destroyed
  // before them.
  DownloadSaving saving_{dialogs_, mainQueue_, log_, temporary_.path()};
  std::shared_ptr<platform::WebView> view_ =
      std::make_shared<platform::testing::RecordingWebView>();
};

TEST_F(DownloadSavingTest, EachDownloadGetsItsOwnPrivateFolderAndPanel) {
  auto first = download(1, "", "eins");
  auto second = download(2, "raum.json", "zwei");
  EXPECT_EQ(first.filename(), "Vesmiro Export");
  EXPECT_NE(first.parent_path(), second.parent_path());
  EXPECT_EQ(first.parent_path().parent_path(), temporary_.path());
  EXPECT_EQ(fs::status(first.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // Finished in the opposite order of their start, so each panel must find its download by id.
  saving_.finished(2, view_);
  saving_.finished(1, view_);
  ASSERT_EQ(dialogs_.savePanels.size(), 2u);
  EXPECT_EQ(dialogs_.savePanels[0].suggestedName, "raum.json");
  EXPECT_EQ(dialogs_.savePanels[1].suggestedName, "Vesmiro Export");
  EXPECT_EQ(dialogs_.savePanels[0].webView, view_.get());

  dialogs_.savePanels[0].chosen(documents_.path() / "raum.json");
  // No path means the user cancelled; the download's folder is removed just as after a successful
  // save.
  dialogs_.savePanels[1].chosen(std::nullopt);
  EXPECT_EQ(contentOf(documents_.path() / "raum.json"), "zwei");
  EXPECT_FALSE(fs::exists(first.parent_path()));
  EXPECT_FALSE(fs::exists(second.parent_path()));
}

TEST_F(DownloadSavingTest, AFailedDownloadShowsNoPanelAndAClosedViewLeavesTheFile) {
  auto failed = download(1, "a.txt", "a");
  saving_.failed(1);
  saving_.finished(1, view_);  // the engine's report after the failure
  auto orphan = download(2, "b.txt", "b");
  // An empty weak pointer stands for a view that is already gone: no panel opens and the file
  // stays.
  saving_.finished(2, std::weak_ptr<platform::WebView>());
  EXPECT_TRUE(dialogs_.savePanels.empty());
  EXPECT_TRUE(fs::exists(orphan));
}

// Without a private folder nothing is written: a fixed stand-in in a shared folder could have
// been prepared by someone else.
TEST_F(DownloadSavingTest, WithoutAPrivateFolderTheDownloadIsRefused) {
  // A regular file as the parent makes creating a folder inside it fail, even for root.
  auto blocker = documents_.write("kein-ordner", "x");
  DownloadSaving saving{dialogs_, mainQueue_, log_, blocker};
  // The empty path is the refusal, and a later finished() for the same id must not open a panel.
  EXPECT_EQ(saving.destination(1, "raum.json"), fs::path());
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_TRUE(log_.lines()[0].starts_with("Vesmiro Speichern: ")) << log_.lines()[0];
  saving.finished(1, view_);
  EXPECT_TRUE(dialogs_.savePanels.empty());
}

TEST_F(DownloadSavingTest, AFailedSaveAsksAgainAsOftenAsTheUserLikes) {
  auto file = download(1, "messung.txt", std::string(1 << 20, 'm'));
  auto target = documents_.write("messung.txt", "alt");
  saving_.finished(1, view_);

  // Each round fails and asks again: round 0 sees one panel and one alert, round 1 two of each,
  // and the last answer opens a third panel.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_EQ(dialogs_.savePanels.size(), static_cast<std::size_t>(attempt + 1));
    EXPECT_EQ(dialogs_.savePanels.back().suggestedName, "messung.txt");
    {
      FileSizeLimit limit(4096);
      // The limit ends with this block, before the queue runs, so the copy must be tried within
      // this call to fail.
      dialogs_.savePanels.back().chosen(target);
    }
    mainQueue_.runUntilIdle();
    ASSERT_EQ(dialogs_.shown.size(), static_cast<std::size_t>(attempt + 1));
    const auto& alert = dialogs_.shown.back().alert;
    EXPECT_EQ(alert.message, kSaveFailedText);
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Anderen Ort w\u00E4hlen", "Abbrechen"}));
    EXPECT_EQ(contentOf(target), "alt");
    EXPECT_TRUE(fs::exists(file));
    // Answers count the buttons from 0, so this picks "Anderen Ort wählen" and the next panel
    // opens.
    dialogs_.shown.back().answered(0);
  }
  ASSERT_EQ(log_.lines().size(), 2u);
  EXPECT_TRUE(log_.lines()[0].starts_with("Vesmiro Speichern: ")) << log_.lines()[0];

  // The third panel is answered without the limit. The download survived both failures, so the
  // same target can now be replaced.
  dialogs_.savePanels.back().chosen(target);
  EXPECT_EQ(contentOf(target), std::string(1 << 20, 'm'));
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(DownloadSavingTest, CancellingTheAlertRemovesTheTemporaryFolder) {
  auto file = download(1, "x.txt", "x");
  saving_.finished(1, view_);
  // The folders above this path do not exist, so the save fails without any size limit.
  dialogs_.savePanels.back().chosen(temporary_.path() / "keine-datei" / "ordner" / "x.txt");
  mainQueue_.runUntilIdle();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  // Button 1 is "Abbrechen": no second panel follows and the download is deleted with its folder.
  dialogs_.shown.back().answered(1);
  EXPECT_EQ(dialogs_.savePanels.size(), 1u);
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

}  // namespace
}  // namespace vesmiro::app

// Downloads of the application's page in a real WebKit web view: the private folder per
// download, the save panel, the replacement of an existing file and the failure alert.

#include "page_coordinator_fixture.h"
#include "page_server.h"
#include "support/atomic_file.h"

#include <sys/resource.h>

#include <csignal>

namespace vesmiro::testing {
namespace {

namespace fs = std::filesystem;
using Pages = std::map<std::string, std::string>;

std::string contentOf(const fs::path& path) {
  auto bytes = support::readFile(path);
  return bytes ? *bytes : "<unlesbar>";
}

class DownloadsTest : public PageCoordinatorFixture {
 protected:
  void SetUp() override {
    open("http://localhost:" + std::to_string(server_.port()) + "/index.html", server_.port());
  }
  // The page hands the user a file the way the web application does.
  void download(const std::string& name, const std::string& bytes) {
    run("{const a=document.createElement('a');a.href=URL.createObjectURL(new Blob(['" + bytes +
        "']));a.download='" + name + "';document.body.appendChild(a);a.click();}");
  }
  bool panels(std::size_t count) {
    return spinMainLoop([&] { return dialogs_.savePanels.size() >= count; });
  }
  [[nodiscard]] std::size_t privateFolders() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(downloadsFolder_.path()))
      ++count;
    return count;
  }

  PageServer server_{Pages{{"/index.html", "<title>start</title>"}}};
  TemporaryFolder documents_;
};

TEST_F(DownloadsTest, AFileWithoutNameIsOfferedAsVesmiroExportAndReplacesAnExistingFileWhole) {
  download("", "neue Messung");
  ASSERT_TRUE(panels(1));
  EXPECT_EQ(dialogs_.savePanels[0].suggestedName, "Vesmiro Export");
  EXPECT_EQ(dialogs_.savePanels[0].webView, view_.get());
  EXPECT_EQ(privateFolders(), 1u);
  auto target = documents_.write("export.txt", "eine viel l\u00E4ngere alte Messung");
  dialogs_.savePanels[0].chosen(target);
  EXPECT_EQ(contentOf(target), "neue Messung");
  EXPECT_EQ(privateFolders(), 0u);
}

TEST_F(DownloadsTest, AFailedSaveKeepsTheOldFileAndOffersAnotherPlaceAsOftenAsWanted) {
  download("raum.json", std::string(8192, 'r'));
  ASSERT_TRUE(panels(1));
  const std::string before = "alter Raum";
  auto target = documents_.write("raum.json", before);
  for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
    ASSERT_EQ(dialogs_.savePanels.size(), attempt);
    EXPECT_EQ(dialogs_.savePanels.back().suggestedName, "raum.json");
    {
      // Writes past 4 KiB fail, as on a full disk; permissions would not stop root.
      rlimit saved{};
      ::getrlimit(RLIMIT_FSIZE, &saved);
      auto previous = std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{4096, saved.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      dialogs_.savePanels.back().chosen(target);
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, previous);
    }
    ASSERT_TRUE(spinMainLoop([&] { return dialogs_.shown.size() == attempt; }));
    EXPECT_EQ(dialogs_.shown.back().alert.message, app::kSaveFailedText);
    EXPECT_EQ(dialogs_.shown.back().alert.buttons,
              (std::vector<std::string>{"Anderen Ort w\u00E4hlen", "Abbrechen"}));
    EXPECT_EQ(contentOf(target), before);
    EXPECT_EQ(privateFolders(), 1u);
    dialogs_.shown.back().answered(0);  // "Anderen Ort wählen"
  }
  dialogs_.savePanels.back().chosen(std::nullopt);
  EXPECT_EQ(contentOf(target), before);
  EXPECT_EQ(privateFolders(), 0u);
  EXPECT_EQ(fs::directory_iterator(documents_.path())->path(), target) << "a copy was left";
}

TEST_F(DownloadsTest, TwoDownloadsAtOnceGetTheirOwnFoldersAndPanels) {
  // A second click in the same turn would cancel the first navigation before it becomes a
  // download, so the second starts while the first one's panel is still open.
  download("eins.txt", "1");
  ASSERT_TRUE(panels(1));
  download("zwei.txt", "2");
  ASSERT_TRUE(panels(2));
  EXPECT_EQ(privateFolders(), 2u);
  std::set<std::string> names{dialogs_.savePanels[0].suggestedName,
                              dialogs_.savePanels[1].suggestedName};
  EXPECT_EQ(names, (std::set<std::string>{"eins.txt", "zwei.txt"}));
  for (auto& panel : dialogs_.savePanels) panel.chosen(documents_.path() / panel.suggestedName);
  EXPECT_EQ(contentOf(documents_.path() / "eins.txt"), "1");
  EXPECT_EQ(contentOf(documents_.path() / "zwei.txt"), "2");
  EXPECT_EQ(privateFolders(), 0u);
}

TEST_F(DownloadsTest, ADownloadThatFailsShowsNoPanel) {
  // Where the private folders belong there is a file: no folder can be made, the engine cannot
  // write and reports the download failed, then finished.
  fs::remove_all(downloadsFolder_.path());
  ASSERT_TRUE(support::writeFileAtomically(downloadsFolder_.path(), "kein Ordner"));
  download("a.txt", "a");
  spinMainLoop([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_TRUE(dialogs_.savePanels.empty());
  fs::remove(downloadsFolder_.path());
  fs::create_directories(downloadsFolder_.path());
}

}  // namespace
}  // namespace vesmiro::testing

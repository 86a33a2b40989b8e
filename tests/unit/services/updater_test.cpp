/*
 * Plays both neighbours of an Updater: the update framework, by calling the driver handed to it at
 * start, and the page, by sending `updateState` and `updateInstall` to handle(). What the Updater
 * tells the page goes through EventDelivery into a recording web view and is read back there as
 * JSON, while errors land in a captured output. The framework's callbacks are counted or recorded,
 * which tells an immediate answer from one held back for the user. The tests look at the view
 * straight after a call and do not run the main queue themselves.
 */
#include "services/updater.h"

#include "bridge/event_delivery.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_web_view.h"
#include "platform/testing/scripted_update_framework.h"
#include "support/captured_output.h"
#include "support/delivered_events.h"
#include "support/worker_pool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace vesmiro::services {
namespace {

using nlohmann::json;
using platform::UpdateChoice;
using platform::UpdateItem;
using platform::UpdateStage;

class UpdaterTest : public ::testing::Test {
 protected:
  // The driver's callbacks name no view, so what they announce reaches `view_` through the page
  // state. The assignment stands in the body because `view_` is declared after `pageState_` and
  // exists only by then.
  UpdaterTest() { pageState_.currentWebView = view_; }

  // The Updater borrows the fixture's members, so it must be gone before the fixture is; the tests
  // keep it in a local variable. The location is passed as a function, which lets a test flip
  // `readOnly_` after construction.
  std::unique_ptr<Updater> makeUpdater(std::string feed) {
    return std::make_unique<Updater>(UpdaterDependencies{
        .framework = &framework_,
        .feedURL = std::move(feed),
        .runsFromReadOnlyLocation = [this] { return readOnly_; },
        .events = events_,
        .output = output_.file(),
    });
  }
  // The running driver as the framework sees it.
  platform::UpdateUserDriver& started(Updater& updater) {
    EXPECT_TRUE(updater.start());
    return *framework_.driver;
  }
  // The events the page received, in order.
  std::vector<json> events(const platform::testing::RecordingWebView& view) const {
    return vesmiro::testing::deliveredEvents(view);
  }
  std::string printed() { return output_.text(); }

  platform::testing::ManualMainQueue mainQueue_;
  bridge::PageState pageState_;
  support::WorkerPool pool_{1};
  // Built from the three members above it, so it must stay below them: members are destroyed in
  // reverse order.
  bridge::EventDelivery events_{mainQueue_, pageState_, pool_};
  std::shared_ptr<platform::testing::RecordingWebView> view_ =
      std::make_shared<platform::testing::RecordingWebView>();
  platform::testing::ScriptedUpdateFramework framework_;
  bool readOnly_ = false;
  vesmiro::testing::CapturedOutput output_;
};

// Events are compared as whole JSON objects, so an additional field, such as a version, would fail
// the comparison too.
const json kMoveFirst = {{"event", "update"}, {"state", "verschieben"}};

TEST_F(UpdaterTest, WithoutAFeedTheDriverStaysStoppedAndOnlyAReadOnlyLocationIsReported) {
  auto updater = makeUpdater("");
  EXPECT_FALSE(updater->start());
  EXPECT_EQ(framework_.starts, 0);

  updater->handle("updateState", view_);
  updater->handle("updateInstall", view_);
  EXPECT_TRUE(view_->scripts.empty());

  // The location is asked for anew at each `updateState`, and the answer does not depend on a
  // running driver: this one never started.
  readOnly_ = true;
  updater->handle("updateState", view_);
  EXPECT_EQ(events(*view_), std::vector<json>{kMoveFirst});
  EXPECT_EQ(printed(), "");
}

TEST_F(UpdaterTest, AFailedStartIsPrintedOnceAndLeavesTheDriverStopped) {
  framework_.startFailure = "Der Feed ist nicht erreichbar.";
  auto updater = makeUpdater("https://updates.invalid/feed.xml");
  EXPECT_FALSE(updater->start());
  EXPECT_FALSE(updater->running());
  // The fake notes the feed even when the start fails, which shows that the attempt got as far as
  // the framework.
  EXPECT_EQ(framework_.startedFeed, "https://updates.invalid/feed.xml");
  EXPECT_EQ(printed(), "Updater: Der Feed ist nicht erreichbar.\n");

  framework_.startFailure.reset();
  EXPECT_TRUE(updater->start());
  EXPECT_TRUE(updater->start());
  // Three calls after the failure is counted in make two starts: the failed one and the retry. The
  // last call returns true without reaching the framework.
  EXPECT_EQ(framework_.starts, 2) << "a running driver is not started again";
}

TEST_F(UpdaterTest, AFoundAndDownloadedUpdateIsAnnouncedOnceAndInstalledOnce) {
  const struct {
    const char* name;
    std::optional<std::string> displayVersion;
    bool readyThroughFoundItem;  // the framework reports an update already in its last stage
    const char* announced;
  } cases[] = {
      {"ready to install", "2.1", false, "2.1"},
      {"found while installing", "2.1", true, "2.1"},
      {"no display version", std::nullopt, false, "neu"},
  };
  for (const auto& c : cases) {
    // The view is shared by the cases while each case makes its own Updater, so events of the
    // previous case have to go first.
    view_->scripts.clear();
    auto updater = makeUpdater("https://updates.invalid/feed.xml");
    auto& driver = started(*updater);
    std::vector<UpdateChoice> answers;
    auto record = [&answers](UpdateChoice choice) { answers.push_back(choice); };

    // Fetching and preparing go ahead without asking anyone.
    driver.updateFound(UpdateItem{c.displayVersion}, UpdateStage::notDownloaded, record);
    driver.downloadStarted();
    driver.updateFound(UpdateItem{c.displayVersion}, UpdateStage::downloaded, record);
    // Both answers are there before the user has done anything. That they are `install` is checked
    // at the end of the case, where the whole list is compared.
    EXPECT_EQ(answers.size(), 2u) << c.name;
    EXPECT_TRUE(view_->scripts.empty()) << c.name;

    if (c.readyThroughFoundItem)
      driver.updateFound(UpdateItem{c.displayVersion}, UpdateStage::installing, record);
    else
      driver.readyToInstallAndRelaunch(record);
    const json ready = {{"event", "update"}, {"state", "bereit"}, {"version", c.announced}};
    EXPECT_EQ(events(*view_), std::vector<json>{ready}) << c.name;
    EXPECT_EQ(answers.size(), 2u) << c.name << ": the last step waits for the user";

    updater->handle("updateInstall", view_);
    updater->handle("updateInstall", view_);
    // Two early answers plus the one held back make three. The second `updateInstall` adds none,
    // because the held callback is used up by the first.
    EXPECT_EQ(answers, std::vector<UpdateChoice>(3, UpdateChoice::install)) << c.name;
  }
}

TEST_F(UpdaterTest, AReloadedPageLearnsOfThePendingUpdateAgain) {
  auto updater = makeUpdater("https://updates.invalid/feed.xml");
  auto& driver = started(*updater);
  // The version has to be remembered from here: readyToInstallAndRelaunch() carries none, yet the
  // event below names 3.0.
  driver.updateFound(UpdateItem{"3.0"}, UpdateStage::downloaded, [](UpdateChoice) {});
  driver.readyToInstallAndRelaunch([](UpdateChoice) {});
  auto reloaded = std::make_shared<platform::testing::RecordingWebView>();
  // `pageState_` still points at `view_`, so the reply must go to the view that asked and not to
  // the current one.
  updater->handle("updateState", reloaded);
  const json ready = {{"event", "update"}, {"state", "bereit"}, {"version", "3.0"}};
  EXPECT_EQ(events(*reloaded), std::vector<json>{ready});

  // A read-only location wins: the update could not replace the program there.
  readOnly_ = true;
  updater->handle("updateState", reloaded);
  EXPECT_EQ(events(*reloaded), (std::vector<json>{ready, kMoveFirst}));
}

TEST_F(UpdaterTest, AnErrorWithdrawsThePendingUpdateFirst) {
  auto updater = makeUpdater("https://updates.invalid/feed.xml");
  auto& driver = started(*updater);
  int installs = 0;
  driver.updateFound(UpdateItem{"2.1"}, UpdateStage::installing, [&](UpdateChoice) { ++installs; });
  // An update found in its installing stage is announced at once; that event is dropped here so
  // the list below starts with the error.
  view_->scripts.clear();

  bool acknowledged = false;
  driver.updaterError("Signatur ung\u00FCltig", [&] { acknowledged = true; });
  const json withdrawn = {{"event", "update"}, {"state", "none"}};
  const json failed = {{"event", "update"}, {"state", "fehler"}};
  // The order matters to the page: the offer is taken back before the error is shown.
  EXPECT_EQ(events(*view_), (std::vector<json>{withdrawn, failed}));
  EXPECT_TRUE(acknowledged);
  EXPECT_EQ(printed(), "Updater: Signatur ung\u00FCltig\n");

  // Nothing is pending any more.
  updater->handle("updateInstall", view_);
  updater->handle("updateState", view_);
  // The held callback is dropped by the error without being called, so a late click installs
  // nothing.
  EXPECT_EQ(installs, 0);
  EXPECT_EQ(view_->scripts.size(), 2u);

  // Without a pending update an error is only reported, and a dismissal says nothing.
  driver.updaterError("Netz weg", [] {});
  driver.dismissUpdateInstallation();
  // The third event stands alone, with no second `none` before it, since there was nothing left to
  // withdraw.
  EXPECT_EQ(events(*view_), (std::vector<json>{withdrawn, failed, failed}));
}

TEST_F(UpdaterTest, TheFrameworksQuestionsAreAnsweredAtOnce) {
  auto updater = makeUpdater("https://updates.invalid/feed.xml");
  auto& driver = started(*updater);
  std::optional<std::pair<bool, bool>> permission;
  driver.permissionRequested([&](bool checks, bool profile) { permission = {checks, profile}; });
  EXPECT_EQ(permission, std::make_pair(true, false)) << "automatic checks, no system profile";
  int acknowledgements = 0;
  driver.noUpdateFound([&] { ++acknowledgements; });
  driver.installedAndRelaunched(true, [&] { ++acknowledgements; });
  EXPECT_EQ(acknowledgements, 2);

  driver.updateFound(UpdateItem{"2.1"}, UpdateStage::installing, [](UpdateChoice) {});
  driver.dismissUpdateInstallation();
  // The list also holds the earlier `bereit`, hence back(). With an update pending a dismissal
  // does withdraw it, unlike in the test above, where none was left.
  EXPECT_EQ(events(*view_).back(), (json{{"event", "update"}, {"state", "none"}}));
}

}  // namespace
}  // namespace vesmiro::services

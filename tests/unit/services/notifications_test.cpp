/*
 * Drives reminder requests from JSON through the bridge's decoder into Notifications and checks
 * what the recording doubles and the reminder file show afterwards. Time is a plain variable of
 * the fixture: a test sets it and pumps the main queue so that the timers look at it. Reminders
 * due are read from the notification center double, while clicks and permission answers are
 * followed to the web view double. A restart is played by destroying one Notifications and
 * building another over the same file.
 */
#include "services/notifications.h"

#include "bridge/event_delivery.h"
#include "bridge/page_request_coding.h"
#include "bridge/page_scripts.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_notification_center.h"
#include "platform/testing/recording_system_log.h"
#include "platform/testing/recording_web_view.h"
#include "support/atomic_file.h"
#include "support/temporary_folder.h"
#include "support/worker_pool.h"

#include <gtest/gtest.h>

#include <ctime>

namespace vesmiro::services {
namespace {

using nlohmann::json;
using platform::testing::ManualMainQueue;
using platform::testing::RecordingNotificationCenter;
using platform::testing::RecordingWebView;
using Moment = std::chrono::system_clock::time_point;

// A moment of the local calendar, as the user's reminders are set.
Moment local(int hour, int minute, int second, int day = 14) {
  // The default is 14 June 2030: tm_year counts from 1900, so 2030 becomes 130, and tm_mon counts
  // from zero, so 5 is June.
  std::tm parts{};
  parts.tm_year = 2030 - 1900;
  parts.tm_mon = 5;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // A negative value lets mktime find out whether summer time applies, so the hour is the one on
  // the wall clock in whichever zone the tests run.
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

// The unit in which both the page's "at" and the stored "at" are written, so one helper serves
// requests and expectations.
std::int64_t millisecondsOf(Moment moment) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
}

// The script that hands `event` to the page.
std::string script(const json& event) { return bridge::eventScript(event.dump()); }

// "at" must go in as a JSON number; the same digits as text are refused, as the first test shows.
json reminder(std::string id, Moment at, std::string title = "Messung", std::string link = "abo") {
  return {{"action", "notifyLocal"}, {"id", id},         {"at", millisecondsOf(at)},
          {"title", title},          {"body", "Weiter"}, {"link", link}};
}

// A missing name gives an empty string, so a comparison with the expected value fails instead of
// the test crashing.
std::string argument(const platform::WebView::FunctionArguments& arguments, std::string_view name) {
  for (const auto& [key, value] : arguments)
    if (key == name) return value;
  return {};
}

// Members are built in the order they are declared, so the queue, page state and pool come before
// the event delivery made from them, and the file path before the schedule.
class NotificationsTest : public ::testing::Test {
 protected:
  // The constructor body runs after all members are built, so view_ already exists although it is
  // declared below pageState_.
  NotificationsTest() { pageState_.currentWebView = view_; }

  // A run of the program: each keeps its reminders in the same file.
  std::unique_ptr<Notifications> launch() {
    // The clock function reads now_ through this fixture, so a Notifications must not outlive the
    // test that launched it.
    return std::make_unique<Notifications>(NotificationsDependencies{
        .center = center_,
        .events = events_,
        .performInPage = perform_,
        .mainQueue = mainQueue_,
        .schedule = schedule_,
        .now = [this] { return now_; },
        // The timers read the test's clock every millisecond.
        .timing = NotificationTiming{.longestWait = std::chrono::milliseconds(1)}});
  }

  // Lets the clock reach `moment` and the timers see it.
  void advanceTo(Moment moment) {
    // The condition is never true, so the queue is pumped for the whole 20 ms. With waits of at
    // most 1 ms that leaves room for several looks at the new time, also when nothing is expected
    // to fire.
    now_ = moment;
    mainQueue_.runUntil([] { return false; }, std::chrono::milliseconds(20));
  }

  // Keeps the order of showing, so a comparison also catches reminders that came in the wrong
  // sequence or twice.
  std::vector<std::string> shownTitles() const {
    std::vector<std::string> titles;
    for (const auto& notification : center_.shown) titles.push_back(notification.title);
    return titles;
  }

  // An unreadable or absent file gives a null value, which differs from the stored form of an
  // empty list, {"pending":[]}.
  json storedFile() const {
    auto bytes = support::readFile(file_);
    return bytes ? json::parse(*bytes) : json();
  }

  testing::TemporaryFolder folder_;
  // The inner folder is not made by the fixture, so the first save has to create it.
  std::filesystem::path file_ = folder_.path() / "vesmiro" / "erinnerungen.json";
  ManualMainQueue mainQueue_;
  bridge::PageState pageState_;
  support::WorkerPool pool_{1};
  bridge::EventDelivery events_{mainQueue_, pageState_, pool_};
  std::shared_ptr<RecordingWebView> view_ = std::make_shared<RecordingWebView>();
  platform::testing::RecordingSystemLog log_;
  RecordingNotificationCenter center_;
  NotificationSchedule schedule_{file_, log_};
  PerformInPage perform_{pageState_, mainQueue_};
  Moment now_ = local(9, 0, 0);
};

// Follows one reminder from request to display and checks the file at both ends, after a row of
// requests that must leave no trace.
TEST_F(NotificationsTest, SchedulesFutureTimesToTheMinuteAndShowsThemWhenDue) {
  auto notifications = launch();
  notifications->start();
  // Past, exactly now, no time, time as text and a number far beyond 64 bits. A reminder for the
  // present moment is refused too: its time has to lie ahead.
  const json ignored[] = {
      reminder("vergangen", now_ - std::chrono::minutes(1)),
      reminder("jetzt", now_),
      {{"action", "notifyLocal"}, {"id", "ohne-zeit"}},
      {{"action", "notifyLocal"}, {"id", "text"}, {"at", "1900000000000"}},
      {{"action", "notifyLocal"}, {"id", "weit"}, {"at", 1e300}},
  };
  for (const auto& request : ignored) {
    notifications->handle(bridge::decodeNotificationRequest(request), view_);
    EXPECT_TRUE(notifications->pending().empty()) << request.dump();
  }
  // The clock stays put; this just gives the timers a chance to show something they should not
  // have kept.
  advanceTo(now_);
  EXPECT_TRUE(center_.shown.empty());
  EXPECT_FALSE(std::filesystem::exists(file_)) << "nothing to keep, nothing written";

  // Seconds are dropped, not rounded: 10:05:59 becomes 10:05:00, in memory as well as in the file.
  notifications->handle(bridge::decodeNotificationRequest(reminder("r1", local(10, 5, 59))), view_);
  ASSERT_EQ(notifications->pending().size(), 1u);
  EXPECT_EQ(notifications->pending()[0].trigger,
            std::chrono::floor<std::chrono::seconds>(local(10, 5, 0)));
  EXPECT_EQ(storedFile()["pending"][0]["at"], millisecondsOf(local(10, 5, 0)));

  // One millisecond short of the minute, to pin the boundary: due means the clock has reached the
  // trigger.
  advanceTo(local(10, 5, 0) - std::chrono::milliseconds(1));
  EXPECT_TRUE(center_.shown.empty()) << "shown before its minute";
  advanceTo(local(10, 5, 0));
  ASSERT_EQ(center_.shown.size(), 1u);
  EXPECT_EQ(center_.shown[0].identifier, "r1");
  EXPECT_EQ(center_.shown[0].title, "Messung");
  EXPECT_EQ(center_.shown[0].body, "Weiter");
  EXPECT_EQ(center_.shown[0].link, "abo");
  EXPECT_TRUE(notifications->pending().empty());
  // After the last reminder the file stays, holding an empty list.
  EXPECT_EQ(storedFile(), json({{"pending", json::array()}}));
  advanceTo(local(10, 7, 0));
  EXPECT_EQ(center_.shown.size(), 1u) << "shown again";
  EXPECT_TRUE(view_->scripts.empty()) << "the page was told about scheduling";
}

// r1 is asked for twice, at 10:00 and then at 11:00, so two entries remain instead of three and
// the earlier time is void.
TEST_F(NotificationsTest, KeepsTheLaterRequestOfAnIdAndCancelsByIdOnly) {
  auto notifications = launch();
  notifications->start();
  notifications->handle(
      bridge::decodeNotificationRequest(reminder("r1", local(10, 0, 0), "Früher")), view_);
  notifications->handle(
      bridge::decodeNotificationRequest(reminder("r2", local(10, 30, 0), "Anderer")), view_);
  notifications->handle(
      bridge::decodeNotificationRequest(reminder("r1", local(11, 0, 0), "Später")), view_);
  ASSERT_EQ(notifications->pending().size(), 2u);
  EXPECT_EQ(storedFile()["pending"].size(), 2u);

  advanceTo(local(10, 0, 0));
  EXPECT_TRUE(center_.shown.empty()) << "the replaced request still fired";
  // r2 would be due at 10:30, so it is cancelled at 10:00 while still waiting. Cancelling an
  // unknown id must leave r1 alone.
  notifications->handle(
      bridge::decodeNotificationRequest({{"action", "notifyCancel"}, {"id", "r2"}}), view_);
  notifications->handle(
      bridge::decodeNotificationRequest({{"action", "notifyCancel"}, {"id", "unbekannt"}}), view_);
  advanceTo(local(11, 0, 0));
  EXPECT_EQ(shownTitles(), std::vector<std::string>{"Später"});
  EXPECT_EQ(storedFile(), json({{"pending", json::array()}}));
}

// The inner block ends the first run; after it the reminder file is all that links the runs.
TEST_F(NotificationsTest, ShowsAReminderMissedWhileClosedOnceAtTheNextStart) {
  {
    auto notifications = launch();
    notifications->start();
    notifications->handle(
        bridge::decodeNotificationRequest(reminder("verpasst", local(10, 5, 0), "Verpasst")),
        view_);
    notifications->handle(
        bridge::decodeNotificationRequest(reminder("kommt", local(12, 0, 0), "Kommt noch")), view_);
  }
  // No Notifications exists at this moment, so 10:05 passes unseen while 12:00 is still ahead.
  now_ = local(11, 0, 0);
  auto notifications = launch();
  // Building the object must not show anything; catching up on missed reminders belongs to
  // start().
  EXPECT_TRUE(center_.shown.empty()) << "shown before the application was ready";
  notifications->start();
  EXPECT_EQ(shownTitles(), std::vector<std::string>{"Verpasst"});
  // Destroyed before the next launch, since a plain assignment would build the new run while the
  // old one still held its timers.
  notifications.reset();

  notifications = launch();
  notifications->start();
  EXPECT_EQ(shownTitles(), std::vector<std::string>{"Verpasst"}) << "a missed one came twice";
  advanceTo(local(12, 0, 0));
  EXPECT_EQ(shownTitles(), (std::vector<std::string>{"Verpasst", "Kommt noch"}));
}

// start() is not called: clicks have to work from construction on. Each known link is followed
// through both page calls, so the call list is empty again for the next case.
TEST_F(NotificationsTest, AClickOnAKnownLinkOpensThatAccountTab) {
  auto notifications = launch();
  struct Case {
    std::string link;
    std::optional<std::string> tab;
  };
  // No tab means the click must not reach the page. Matching is exact, so "ABO" does not count as
  // "abo".
  const Case cases[] = {
      {"abo", "abo"},     {"support", "support"}, {"einladung", "einladung"},
      {"konto", "konto"}, {"fremd", {}},          {"", {}},
      {"ABO", {}},
  };
  for (const auto& c : cases) {
    center_.click(c.link);
    if (!c.tab) {
      mainQueue_.runUntilIdle();
      EXPECT_TRUE(view_->calls.empty()) << c.link;
      continue;
    }
    // The page is first asked whether it is ready, and only its answer releases the actual call.
    // For "abo" that call carries openAccount and {"tab":"abo"}.
    ASSERT_TRUE(mainQueue_.runUntil([&] { return !view_->calls.empty(); })) << c.link;
    auto readiness = std::move(view_->calls.front());
    view_->calls.pop_front();
    // The result is JSON text, so the quotation marks belong to it.
    readiness.done(std::string("\"function\""));
    ASSERT_EQ(view_->calls.size(), 1u) << c.link;
    auto action = std::move(view_->calls.front());
    view_->calls.pop_front();
    EXPECT_EQ(argument(action.arguments, "action"), "openAccount") << c.link;
    EXPECT_EQ(json::parse(argument(action.arguments, "paramsJson")), json({{"tab", *c.tab}}))
        << c.link;
    // The page's failure has nobody to reach.
    action.done(std::string(R"({"ok":false,"message":"Kein Konto"})"));
  }
  EXPECT_TRUE(view_->scripts.empty());
}

// The center double holds each question's callback until the test calls it, so answers can come
// after the asking page has changed or gone.
TEST_F(NotificationsTest, AnswersThePermissionQuestionToTheAskingPage) {
  auto notifications = launch();
  notifications->handle(bridge::decodeNotificationRequest({{"action", "notifyPermission"}}), view_);
  notifications->handle(
      bridge::decodeNotificationRequest({{"action", "notifyPermission"}, {"id", "p2"}}), view_);
  ASSERT_EQ(center_.questions.size(), 2u);
  center_.questions[0](true);
  center_.questions[1](false);
  // A question without an id is answered with an empty one, so the event keeps the same members.
  EXPECT_EQ(view_->scripts, (std::vector<std::string>{
                                script({{"event", "notify"}, {"id", ""}, {"granted", true}}),
                                script({{"event", "notify"}, {"id", "p2"}, {"granted", false}})}));

  // Once the asking page is gone the answer goes to the current one.
  auto asking = std::make_shared<RecordingWebView>();
  // notifyRegister makes this page the remembered one. The next question names no page, so its
  // answer must go there and not to view_.
  notifications->handle(bridge::decodeNotificationRequest({{"action", "notifyRegister"}}), asking);
  notifications->handle(
      bridge::decodeNotificationRequest({{"action", "notifyPermission"}, {"id", "p3"}}), {});
  center_.questions[2](true);
  EXPECT_EQ(asking->scripts.size(), 1u) << "the remembered page missed its answer";
  notifications->handle(
      bridge::decodeNotificationRequest({{"action", "notifyPermission"}, {"id", "p4"}}), {});
  // Drops the test's reference before the answer arrives. The answer can fall back to view_ only
  // if Notifications does not keep the old page alive itself.
  asking.reset();
  center_.questions[3](true);
  EXPECT_EQ(view_->scripts.back(), script({{"event", "notify"}, {"id", "p4"}, {"granted", true}}));

  // Nothing else answers, known or not.
  view_->scripts.clear();
  for (const char* action : {"notifyRegister", "notifyCancel", "notifyWhatever"})
    notifications->handle(bridge::decodeNotificationRequest({{"action", action}, {"id", "x"}}),
                          view_);
  // Still the four questions from above, so none of these actions asked for permission.
  EXPECT_EQ(center_.questions.size(), 4u);
  EXPECT_TRUE(view_->scripts.empty());
}

// Uses the schedule directly, without timers, to separate reading the file from acting on it.
TEST_F(NotificationsTest, AReminderFileThatCannotBeReadCountsAsEmptyAndIsLogged) {
  // Empty text, a wrong container, a time as text, the largest 64-bit number as time, and an entry
  // without its link. One bad entry is enough to reject the file.
  const char* broken[] = {
      "",
      "{\"pending\":{}}",
      "{\"pending\":[{\"id\":\"a\",\"at\":\"1\",\"title\":\"\",\"body\":\"\",\"link\":\"\"}]}",
      "{\"pending\":[{\"id\":\"a\",\"at\":9223372036854775807,\"title\":\"\",\"body\":\"\","
      "\"link\":\"\"}]}",
      "{\"pending\":[{\"id\":\"a\",\"at\":1,\"title\":\"\",\"body\":\"\"}]}",
  };
  for (const char* text : broken) {
    std::filesystem::create_directories(file_.parent_path());
    ASSERT_TRUE(support::writeFileAtomically(file_, text));
    EXPECT_TRUE(schedule_.load().empty()) << text;
  }
  // One log line for each failed load.
  EXPECT_EQ(log_.lines().size(), std::size(broken));
  EXPECT_TRUE(log_.lines()[0].starts_with("Vesmiro Mitteilungen: ")) << log_.lines()[0];

  // The trigger is 60 minutes after the epoch, and the id is not ASCII, so the round trip covers
  // both the time unit and the text encoding.
  std::vector<PendingNotification> kept = {
      {.id = "ä",
       .trigger = std::chrono::sys_seconds(std::chrono::minutes(60)),
       .title = "T",
       .body = "B",
       .link = "abo"}};
  schedule_.save(kept);
  EXPECT_EQ(schedule_.load(), kept);
  // Just the owner may read and write the file, mode 0600. The mask leaves out special bits beyond
  // the nine access bits.
  EXPECT_EQ(std::filesystem::status(file_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace vesmiro::services

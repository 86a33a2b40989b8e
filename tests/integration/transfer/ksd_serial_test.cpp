#include "transfer/ksd_serial.h"

#include "bridge/diagnosis_output.h"
#include "bridge/event_delivery.h"
#include "bridge/script_message_dispatch.h"
#include "ksd_serial_fake_speaker.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_system_log.h"
#include "platform/testing/recording_web_view.h"
#include "support/temporary_folder.h"
#include "support/worker_pool.h"
#include "transfer/ksd_serial_texts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <future>

namespace vesmiro::transfer {
namespace {

using namespace std::chrono_literals;
using testing::FakeSpeaker;
using Clock = std::chrono::steady_clock;
namespace texts = ksd_serial_texts;

// The fake sees an open only once the pseudo-terminal's hang-up clears on its side, which trails
// the exchange's open by a few milliseconds; windows are measured with that much slack.
constexpr auto kOpenSeenLate = 10ms;

std::chrono::milliseconds millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from);
}

// A test folder standing in for /dev, with one adapter link to a fake loudspeaker.
class KsdSerialTest : public ::testing::Test {
 protected:
  void attachSpeaker(FakeSpeaker::Behaviour behaviour) {
    speaker_ = std::make_unique<FakeSpeaker>(adapter_, std::move(behaviour));
  }
  support::Expected<std::string> exchange(std::vector<std::string> lines, std::int64_t waitMs,
                                          std::string path = {}, KsdSerialTimings timings = {}) {
    return exchangeWithSpeaker(
        KsdExchangeRequest{path.empty() ? adapter_.string() : path, std::move(lines), waitMs},
        rules_, log_, timings);
  }

  testing::TemporaryFolder folder_;
  SerialPortRules rules_{folder_.path(), {"ttyUSB", "ttyACM"}};
  std::filesystem::path adapter_ = folder_.path() / "ttyUSB0";
  platform::testing::RecordingSystemLog log_;
  std::unique_ptr<FakeSpeaker> speaker_;
};

TEST_F(KsdSerialTest, LinesArriveUnchangedEachAfterThePreviousOneAndTheAnswerIsAllThatCame) {
  attachSpeaker({.replyToEachLine = "OK\r\n"});
  // The empty line is sent as nothing but still drains and pauses; the last has no terminator,
  // and none is added.
  const std::vector<std::string> lines = {"VOL?\r", "", "EQ 1 -3.5\r\n", "\tRAW"};
  auto answer = exchange(lines, 300);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, "OK\r\nOK\r\n");

  auto session = speaker_->nextSession();
  ASSERT_TRUE(session);
  // Pieces that arrive close together belong to one line; each line waits for the one before it
  // to drain and for the pause after it. The bounds leave room for a late reader.
  std::vector<std::string> bursts;
  std::vector<std::chrono::milliseconds> gaps;
  std::optional<Clock::time_point> previous;
  for (const auto& arrival : session->arrivals) {
    if (!previous || arrival.at - *previous > 75ms) {
      if (previous) gaps.push_back(millisecondsBetween(*previous, arrival.at));
      bursts.emplace_back();
    }
    bursts.back() += arrival.bytes;
    previous = arrival.at;
  }
  EXPECT_EQ(bursts, (std::vector<std::string>{"VOL?\r", "EQ 1 -3.5\r\n", "\tRAW"}));
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_GE(gaps[0], 250ms) << "two lines (one empty) lie between the first and the second";
  EXPECT_GE(gaps[1], 100ms);
  // The window starts after the last line's pause.
  EXPECT_GE(millisecondsBetween(session->arrivals.back().at, session->closedAt), 300ms);
}

TEST_F(KsdSerialTest, TheReplyWindowIsClampedAndAlwaysWaitedOut) {
  attachSpeaker({.greeting = "bereit\r\n"});
  const struct {
    std::int64_t waitMs;
    std::chrono::milliseconds window;
  } cases[] = {{50, 200ms}, {20000, 8000ms}, {-5, 200ms}, {1500, 1500ms}};
  for (const auto& c : cases) {
    // No lines: nothing is sent, and what arrives early in the window is still all returned.
    auto answer = exchange({}, c.waitMs);
    ASSERT_TRUE(answer) << "waitMs " << c.waitMs << ": " << answer.error().text;
    EXPECT_EQ(*answer, "bereit\r\n") << "waitMs " << c.waitMs;
    auto session = speaker_->nextSession();
    ASSERT_TRUE(session) << "waitMs " << c.waitMs;
    auto open = millisecondsBetween(session->openedBy, session->closedAt);
    EXPECT_GE(open, c.window - kOpenSeenLate) << "waitMs " << c.waitMs;
    EXPECT_LT(open, c.window + 1000ms) << "waitMs " << c.waitMs;
    EXPECT_TRUE(session->arrivals.empty());
  }
}

TEST_F(KsdSerialTest, RefusedRequestsLeaveThePortUnopened) {
  attachSpeaker({});
  // Another kind of device, linked to the same port, so only the name refuses it.
  std::filesystem::create_symlink(speaker_->devicePath(), folder_.path() / "ttyS0");
  const std::string climbing = (folder_.path() / "ttyUSB0" / ".." / "ttyUSB0").string();
  const std::string otherDevice = (folder_.path() / "ttyS0").string();
  const struct {
    const char* name;
    std::string path;
    std::vector<std::string> lines;
    std::string_view message;
  } cases[] = {
      {"climbing out with ..", climbing, {"VOL?\r"}, texts::kNotAnAdapter},
      {"another kind of device", otherDevice, {"VOL?\r"}, texts::kNotAnAdapter},
      {"empty path", "", {}, texts::kNotAnAdapter},
      {"an umlaut", adapter_.string(), {"LAUTST\u00C4RKE 3\r"}, texts::kInvalidLines},
      {"an escape character", adapter_.string(), {"VOL?\r", "\x1b[0m"}, texts::kInvalidLines},
      {"a NUL byte", adapter_.string(), {std::string("A\0B", 3)}, texts::kInvalidLines},
      {"401 lines", adapter_.string(), std::vector<std::string>(401, "A\r"), texts::kInvalidLines},
      {"a line of 257 bytes", adapter_.string(), {std::string(257, 'A')}, texts::kInvalidLines},
  };
  for (const auto& c : cases) {
    auto answer = exchangeWithSpeaker(KsdExchangeRequest{c.path, c.lines, 200}, rules_, log_);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().text, c.message) << c.name;
  }
  EXPECT_FALSE(speaker_->everOpened());
  auto logged = log_.lines();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0], "Vesmiro KSD: kein Anschluss " + climbing);
  EXPECT_EQ(logged[1], "Vesmiro KSD: kein Anschluss " + otherDevice);
}

TEST_F(KsdSerialTest, TheLimitsThemselvesAreAccepted) {
  attachSpeaker({});
  std::vector<std::string> lines(400, std::string(254, '~') + "\r\n");
  lines[0] = "\t\r\n" + std::string(253, ' ');
  auto answer = exchange(lines, 200, {}, KsdSerialTimings{.linePause = 0ms});
  ASSERT_TRUE(answer) << answer.error().text;
  auto session = speaker_->nextSession();
  ASSERT_TRUE(session);
  std::string received;
  for (const auto& arrival : session->arrivals) received += arrival.bytes;
  EXPECT_EQ(received.size(), 400u * 256u);
}

TEST_F(KsdSerialTest, InvalidUtf8FromTheSpeakerBecomesReplacementCharacters) {
  attachSpeaker({.greeting = "EQ \xff\xfe \xc3\xa4 \xe2\x82"});
  auto answer = exchange({}, 200);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, "EQ \uFFFD\uFFFD \u00E4 \uFFFD");
}

TEST_F(KsdSerialTest, APortClaimedByAnotherProgramIsBusyAndAMissingOneCannotBeOpened) {
  attachSpeaker({});
  speaker_->holdPort(/*exclusive=*/true);
  auto busy = exchange({"VOL?\r"}, 200);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text, texts::kBusy);

  auto missing = exchange({"VOL?\r"}, 200, (folder_.path() / "ttyACM3").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, texts::kCannotOpen);

  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{"Vesmiro KSD: open Device or resource busy",
                                      "Vesmiro KSD: open No such file or directory"}));
}

TEST_F(KsdSerialTest, AnExchangeClaimsThePortWhileItRunsAndGivesItBackAfterwards) {
  attachSpeaker({});
  // Another program keeps its own descriptor open throughout, so the claim does not end with
  // the port's last close.
  speaker_->holdPort(/*exclusive=*/false);
  auto running = std::async(std::launch::async, [&] { return exchange({}, 1000); });
  std::this_thread::sleep_for(300ms);
  int other = ::open(adapter_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int exclusive = 0;
  // The kernel lets a privileged process open a claimed port; it still sees the claim.
  EXPECT_TRUE(other < 0 ? errno == EBUSY
                        : ::ioctl(other, TIOCGEXCL, &exclusive) == 0 && exclusive == 1);
  if (other >= 0) ::close(other);
  ASSERT_TRUE(running.get());

  auto again = exchange({"VOL?\r"}, 200);
  EXPECT_TRUE(again) << again.error().text;
}

TEST_F(KsdSerialTest, ASpeakerThatStopsTakingDataEndsTheSendingAtTheDeadline) {
  attachSpeaker({.reads = false});
  // More than the pseudo-terminal buffers, sent without pauses.
  std::vector<std::string> lines(400, std::string(255, 'A') + "\r");
  auto started = Clock::now();
  auto answer =
      exchange(lines, 200, {}, KsdSerialTimings{.sendingDeadline = 300ms, .linePause = 0ms});
  auto took = millisecondsBetween(started, Clock::now());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, texts::kSendingAborted);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5000ms);
}

// The page's message through the dispatch to the serial queue and back as one "serial" event.
TEST_F(KsdSerialTest, AnExchangeFromThePageWithoutWaitMsWaitsTheDefaultWindowAndAnswersItsId) {
  attachSpeaker({.greeting = "hallo"});
  platform::testing::ManualMainQueue mainQueue;
  bridge::PageState pageState{.currentWebView = {}, .pagePort = 48765};
  support::WorkerPool pool(1);
  bridge::EventDelivery events(mainQueue, pageState, pool);
  bridge::DiagnosisOutput diagnosis(stdout, false, mainQueue, [] {});
  KsdSerial serial(rules_, log_);
  bridge::ScriptMessageDispatch dispatch(pageState, events, diagnosis, mainQueue,
                                         bridge::PageServices{.serialExchange = &serial});
  auto view = std::make_shared<platform::testing::RecordingWebView>();

  nlohmann::json body = {{"action", "serialExchange"}, {"id", "k7"}, {"path", adapter_.string()}};
  dispatch.dispatch({.mainFrame = true,
                     .origin = "http://localhost:48765",
                     .bodyJson = body.dump(),
                     .webView = view});
  ASSERT_TRUE(mainQueue.runUntil([&] { return !view->scripts.empty(); }));
  EXPECT_NE(view->scripts[0].find(R"({"event":"serial","id":"k7","ok":true,"text":"hallo"})"),
            std::string::npos)
      << view->scripts[0];
  auto session = speaker_->nextSession();
  ASSERT_TRUE(session);
  auto open = millisecondsBetween(session->openedBy, session->closedAt);
  EXPECT_GE(open, 1500ms - kOpenSeenLate);
  EXPECT_LT(open, 2500ms);
}

}  // namespace
}  // namespace vesmiro::transfer

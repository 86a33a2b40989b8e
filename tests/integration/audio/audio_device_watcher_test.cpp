#include "platform/linux/audio_device_watcher_pulse.h"

#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_system_log.h"
#include "support/pulse_daemon.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace vesmiro::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using vesmiro::testing::PulseDaemon;

// The test thread plays the main thread: every report of the watcher arrives through the
// manual queue.
class AudioDeviceWatcherTest : public ::testing::Test {
 protected:
  // Installs and runs the main queue until `installed` ran; answers what it said.
  std::optional<bool> install(PulseAudioDeviceWatcher& watcher) {
    installed.reset();
    watcher.install([this] { ++changes; }, [this](bool done) { installed = done; });
    mainQueue.runUntil([this] { return installed.has_value(); });
    return installed;
  }

  bool runUntilChanges(int count) {
    return mainQueue.runUntil([&] { return changes >= count; });
  }

  platform::testing::ManualMainQueue mainQueue;
  platform::testing::RecordingSystemLog log;
  std::optional<bool> installed;
  int changes = 0;
};

TEST_F(AudioDeviceWatcherTest, ReportsDevicesThatComeAndGoButNotChangesOfThoseThatStay) {
  PulseDaemon daemon;
  PulseAudioDeviceWatcher watcher(mainQueue, log, daemon.server());
  ASSERT_EQ(install(watcher), true);

  // A null sink brings its monitor source: one output and one input come, and go again.
  auto room = daemon.loadNullSink("room");
  ASSERT_TRUE(runUntilChanges(2));
  daemon.pactl({"set-sink-volume", "room", "50%"});
  daemon.pactl({"suspend-sink", "room", "1"});
  daemon.unloadModule(room);
  ASSERT_TRUE(runUntilChanges(4));
  // The server sent the volume and suspend events before the removals on the same connection,
  // so had they counted, their reports would be queued right behind.
  EXPECT_FALSE(mainQueue.runUntil([&] { return changes > 4; }, 500ms));
  EXPECT_EQ(changes, 4);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AudioDeviceWatcherTest, FailsWithoutAServerAndSucceedsOnTheNextInstallOnceOneRuns) {
  vesmiro::testing::TemporaryFolder folder;
  auto socket = folder.path() / "native";
  PulseAudioDeviceWatcher watcher(mainQueue, log, PulseDaemon::serverFor(socket));
  ASSERT_EQ(install(watcher), false);
  std::vector<std::string> logged{"Vesmiro Audio: cannot watch audio devices: Connection refused"};
  EXPECT_EQ(log.lines(), logged);

  PulseDaemon daemon(socket);
  ASSERT_EQ(install(watcher), true);
  (void)daemon.loadNullSink("room");
  EXPECT_TRUE(runUntilChanges(2));
  EXPECT_EQ(log.lines(), logged);
}

TEST_F(AudioDeviceWatcherTest, EndsTheWatchOnceWithOneLogLineWhenTheServerGoesAway) {
  std::optional<PulseDaemon> daemon(std::in_place);
  PulseAudioDeviceWatcher watcher(mainQueue, log, daemon->server());
  ASSERT_EQ(install(watcher), true);

  daemon.reset();
  ASSERT_TRUE(mainQueue.runUntil([&] { return !log.lines().empty(); }));
  EXPECT_FALSE(mainQueue.runUntil([&] { return log.lines().size() > 1; }, 300ms));
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "Vesmiro Audio: the audio device watch ended: Connection terminated"});
  EXPECT_EQ(changes, 0);
}

TEST_F(AudioDeviceWatcherTest, ReportsNothingAfterItIsGone) {
  PulseDaemon daemon;
  {
    PulseAudioDeviceWatcher watcher(mainQueue, log, daemon.server());
    watcher.install([this] { ++changes; }, [this](bool done) { installed = done; });
    // Give the loop thread time to queue its report, which must then find no one to tell.
    std::this_thread::sleep_for(200ms);
  }
  mainQueue.runUntilIdle();
  EXPECT_FALSE(installed.has_value());
}

}  // namespace
}  // namespace vesmiro::platform::linux_backend

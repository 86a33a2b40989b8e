#include "audio_platform_fixture.h"

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

namespace vesmiro::platform::linux_backend {
namespace {

using namespace std::chrono_literals;

constexpr double kRate = 48000;

// A tone burst of `seconds` at 1 kHz on both channels.
std::shared_ptr<AudioPcmBuffer> toneBurst(double rate, double seconds, float amplitude) {
  auto buffer = std::make_shared<AudioPcmBuffer>();
  buffer->sampleRate = rate;
  auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<float> tone(frames);
  for (std::size_t i = 0; i < frames; ++i)
    tone[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / rate));
  buffer->channels = {tone, tone};
  return buffer;
}

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST_F(AudioPlatformTest, AToneFromAPlayerIsCapturedFromTheMonitorAtItsPredictedHostTime) {
  (void)loadSink("room", 48000, 2);
  auto output = system.makeOutputEngine();
  TapRecorder played;
  output->installMainMixerTap(2048, played.handler());
  ASSERT_TRUE(output->start().has_value());
  EXPECT_EQ(output->outputFormat().sampleRate, kRate);

  auto input = system.makeInputEngine();
  TapRecorder recorded;
  input->installTap(2048, recorded.handler());
  ASSERT_TRUE(input->start().has_value());
  // The monitor's first data comes about two seconds after connecting, and the output's
  // timeline settles in its first seconds.
  ASSERT_TRUE(waitFor([&] { return recorded.frameCount() >= 3 * kRate; }, 15s));

  auto player = output->attachPlayer();
  std::atomic<int> completions = 0;
  std::atomic<double> completedAt = 0;
  player->scheduleBuffer(toneBurst(kRate, 0.1, 0.5f), false, [&] {
    completedAt = monotonicSeconds();
    ++completions;
  });
  player->play();
  ASSERT_TRUE(waitFor([&] { return completions > 0; }, 5s));
  auto heardUntil = recorded.frameCount() + static_cast<std::size_t>(kRate / 2);
  ASSERT_TRUE(waitFor([&] { return recorded.frameCount() >= heardUntil; }, 5s));

  auto predicted = played.onsetSeconds(0.01f, kRate);
  auto heard = recorded.onsetSeconds(0.01f, kRate);
  ASSERT_TRUE(predicted && heard);
  EXPECT_NEAR(*heard, *predicted, 0.005);
  // Played out means after the last frame reached the monitor, and not long after.
  EXPECT_GT(completedAt.load(), *heard + 0.1 - 0.005);
  EXPECT_LT(completedAt.load(), *heard + 0.1 + 0.05);
  EXPECT_EQ(completions, 1);

  input->stop();
  output->stop();
}

TEST_F(AudioPlatformTest, OneSecondAt48kHzGivesWholeDeinterleavedBuffersOfOneSecond) {
  (void)loadSink("room", 48000, 2);
  auto input = system.makeInputEngine();
  EXPECT_EQ(input->inputFormat().sampleRate, kRate);
  EXPECT_EQ(input->inputFormat().channels, 2u);
  TapRecorder recorded;
  input->installTap(2048, recorded.handler());
  ASSERT_TRUE(input->start().has_value());
  ASSERT_TRUE(waitFor([&] { return recorded.bufferCount() > 0; }, 10s));

  auto before = recorded.frameCount();
  std::this_thread::sleep_for(1s);
  auto frames = recorded.frameCount() - before;
  EXPECT_NEAR(static_cast<double>(frames), kRate, 2048);

  input->stop();
  auto count = recorded.bufferCount();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(recorded.bufferCount(), count) << "a tap call after stop";
  for (auto length : recorded.frameLengths()) ASSERT_EQ(length, 2048u);
  for (auto channels : recorded.channelCounts()) ASSERT_EQ(channels, 2u);
  // The buffers' host times step by their length.
  auto buffers = recorded.buffers();
  ASSERT_GT(buffers.size(), 10u);
  auto last = buffers.back();
  auto earlier = buffers[buffers.size() - 10];
  ASSERT_TRUE(last.timed && earlier.timed);
  EXPECT_NEAR(static_cast<double>(last.hostTime - earlier.hostTime) / 1e9, 9 * 2048 / kRate, 0.002);
}

TEST_F(AudioPlatformTest, AFourChannelMonitorDeliversFourChannels) {
  (void)loadSink("room", 48000, 4);
  auto input = system.makeInputEngine();
  EXPECT_EQ(input->inputFormat().channels, 4u);
  TapRecorder recorded;
  input->installTap(2048, recorded.handler());
  ASSERT_TRUE(input->start().has_value());
  ASSERT_TRUE(waitFor([&] { return recorded.bufferCount() > 0; }, 10s));
  input->stop();
  EXPECT_EQ(recorded.channelCounts().front(), 4u);
}

TEST_F(AudioPlatformTest, AnInputAt44100AgainstAnOutputAt48000KeepsItsRateAndCannotBeChanged) {
  (void)loadSink("speaker", 48000, 2);
  (void)loadSink("mic", 44100, 2, false);
  daemon.pactl({"set-default-source", "mic.monitor"});
  auto& devices = system.devices();
  auto in = devices.defaultInput();
  auto out = devices.defaultOutput();
  ASSERT_NE(in, kNoAudioDevice);
  ASSERT_NE(out, kNoAudioDevice);
  EXPECT_EQ(devices.nominalRate(in), 44100.0);
  EXPECT_EQ(devices.nominalRate(out), 48000.0);
  auto ranges = devices.availableRates(in);
  ASSERT_TRUE(ranges && ranges->size() == 1);
  EXPECT_EQ(ranges->front().minimum, 44100.0);
  EXPECT_EQ(ranges->front().maximum, 44100.0);
  EXPECT_FALSE(devices.setNominalRate(in, 48000).has_value());
  EXPECT_TRUE(devices.setNominalRate(in, 44100.3).has_value());

  auto input = system.makeInputEngine();
  auto output = system.makeOutputEngine();
  TapRecorder recorded;
  input->installTap(2048, recorded.handler());
  ASSERT_TRUE(input->start().has_value());
  ASSERT_TRUE(output->start().has_value());
  EXPECT_EQ(input->inputFormat().sampleRate, 44100.0);
  EXPECT_EQ(output->outputFormat().sampleRate, 48000.0);
  ASSERT_TRUE(waitFor([&] { return recorded.bufferCount() > 0; }, 10s));
}

TEST_F(AudioPlatformTest, AnewDefaultInputKeepsThePinnedInputRunningAndItsLossStopsIt) {
  auto micModule = loadSink("mic", 48000, 2);
  auto& devices = system.devices();
  auto mic = devices.defaultInput();
  auto input = system.makeInputEngine();
  ASSERT_TRUE(input->setCurrentDevice(mic).has_value());
  int changes = 0;
  (void)input->addConfigurationObserver([&] { ++changes; });
  TapRecorder recorded;
  input->installTap(2048, recorded.handler());
  ASSERT_TRUE(input->start().has_value());
  ASSERT_TRUE(waitFor([&] { return recorded.bufferCount() > 0; }, 10s));

  // A headset arrives and becomes the default input: the recording stays on the microphone.
  (void)loadSink("headset", 48000, 2);
  ASSERT_TRUE(waitFor([&] { return changes == 1; }));
  EXPECT_TRUE(input->isRunning());
  EXPECT_EQ(input->currentDevice(), mic);
  auto before = recorded.bufferCount();
  EXPECT_TRUE(waitFor([&] { return recorded.bufferCount() > before + 5; }));

  // The microphone goes: its pinned stream is killed, the engine stops and now names another
  // device, and the microphone is reported gone.
  daemon.unloadModule(micModule);
  ASSERT_TRUE(waitFor([&] { return changes == 2; }));
  EXPECT_FALSE(input->isRunning());
  EXPECT_NE(input->currentDevice(), mic);
  EXPECT_EQ(devices.isAlive(mic), false);
  EXPECT_FALSE(waitFor([&] { return changes > 2; }, 300ms));
}

TEST_F(AudioPlatformTest, AStoppedPlayerNeverReportsItsSignalPlayedAndALoopNeverDoes) {
  (void)loadSink("room", 48000, 2);
  auto output = system.makeOutputEngine();
  ASSERT_TRUE(output->start().has_value());
  auto cut = output->attachPlayer();
  auto looping = output->attachPlayer();
  std::atomic<int> completions = 0;
  cut->scheduleBuffer(toneBurst(kRate, 0.5, 0.1f), false, [&] { ++completions; });
  looping->scheduleBuffer(toneBurst(kRate, 0.05, 0.1f), true, [&] { ++completions; });
  cut->play();
  looping->play();
  std::this_thread::sleep_for(100ms);
  cut->stop();
  EXPECT_FALSE(cut->isPlaying());
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(completions, 0);
  output->detachPlayer(looping);
  EXPECT_FALSE(looping->isAttached());
}

}  // namespace
}  // namespace vesmiro::platform::linux_backend

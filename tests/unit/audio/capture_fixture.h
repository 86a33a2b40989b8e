/*
 * Runs the real capture engine against simulated devices, engines and a hand-driven main queue,
 * and records what it sends. A test calls start, advances simulated time and then stops; each of
 * these steps drains the main queue, so the resulting events can be read as soon as the call
 * returns. Events pass through the same JSON conversion as in the bridge and are kept under a
 * mutex, from which readers get copies.
 */
#pragma once

#include "audio/capture_events.h"
#include "audio/device_access.h"
#include "audio/native_capture.h"
#include "bridge/capture_event_json.h"
#include "bridge/playback_request_decoding.h"
#include "platform/linux/sound_file_sndfile.h"
#include "platform/testing/manual_main_queue.h"
#include "platform/testing/recording_system_log.h"
#include "platform/testing/recording_web_view.h"
#include "platform/testing/scripted_room_correction.h"
#include "platform/testing/simulated_audio_devices.h"
#include "platform/testing/simulated_audio_engine.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesmiro::audio::testing {

// Keeps every event the capture engine sends as the JSON the page would read, with the
// recording's channels beside "done".
class RecordedCaptureEvents final : public CaptureEvents {
 public:
  // Pairs the "done" JSON with the raw samples, indexed by channel and then by frame, so tests can
  // check samples without decoding them.
  struct Recording {
    nlohmann::json event;
    std::vector<std::vector<float>> channels;
  };

  void send(const CaptureEvent& event, Target target) override {
    record(bridge::captureEventJson(event), std::move(target));
  }
  void sendSerialized(std::string_view eventJson, Target target) override {
    record(nlohmann::json::parse(eventJson), std::move(target));
  }
  // Stores the event twice: among all events, so withState("done") and states() see it, and with
  // its samples in recordings_. The first push copies the event because the second one moves it.
  void sendRecording(CaptureDone done, std::vector<std::vector<float>> channels,
                     Target target) override {
    nlohmann::json event = bridge::captureDoneJson(done);
    std::lock_guard guard(mutex_);
    events_.push_back({event, target});
    recordings_.push_back({std::move(event), std::move(channels)});
  }
  // A live target is treated like that of any other event. An expired one means the state is not
  // meant for one particular page, and the event is also listed for toCurrent().
  void sendMicrophoneState(const MicrophoneState& state, Target target) override {
    nlohmann::json event = bridge::microphoneStateJson(state);
    // record() takes the mutex itself, so this has to come before the lock below; std::mutex can't
    // be locked twice by one thread.
    if (!target.expired()) return record(std::move(event), std::move(target));
    std::lock_guard guard(mutex_);
    events_.push_back({event, {}});
    toCurrent_.push_back(event);
  }

  // The events so far whose "state" (or, without one, "event") is `state`.
  [[nodiscard]] std::vector<nlohmann::json> withState(const std::string& state) const {
    std::lock_guard guard(mutex_);
    std::vector<nlohmann::json> found;
    for (const auto& sent : events_)
      if (sent.event.value("state", sent.event.value("event", "")) == state)
        found.push_back(sent.event);
    return found;
  }
  // Events without a "state" give an empty string instead of being skipped, so positions match the
  // order of sending.
  [[nodiscard]] std::vector<std::string> states() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> found;
    for (const auto& sent : events_) found.push_back(sent.event.value("state", ""));
    return found;
  }
  [[nodiscard]] std::vector<Recording> recordings() const {
    std::lock_guard guard(mutex_);
    return recordings_;
  }
  [[nodiscard]] std::vector<nlohmann::json> toCurrent() const {
    std::lock_guard guard(mutex_);
    return toCurrent_;
  }
  [[nodiscard]] std::size_t size() const {
    std::lock_guard guard(mutex_);
    return events_.size();
  }
  // Empties events and recordings; the list behind toCurrent() is kept.
  void clear() {
    std::lock_guard guard(mutex_);
    events_.clear();
    recordings_.clear();
  }

 private:
  struct Sent {
    nlohmann::json event;
    Target target;
  };
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::vector<Sent> events_;
  std::vector<Recording> recordings_;
  std::vector<nlohmann::json> toCurrent_;

  void record(nlohmann::json event, Target target) {
    std::lock_guard guard(mutex_);
    events_.push_back({std::move(event), std::move(target)});
  }
};

// Wall-clock seconds at the simulation's start; level events pace themselves on it.
inline constexpr double kSimulatedEpoch = 1.8e9;

// The capture engine on the simulated sound system: a 2-channel 48 kHz microphone and a 48 kHz
// output. The test thread is the main thread and, through `advance`, the audio threads.
struct CaptureFixture {
  // Declaration order matters from here on: devices takes the queue, engines takes both, and
  // capture is built from references to the members above it. Members are destroyed in reverse, so
  // the fixture's hold on capture ends before they go.
  platform::testing::ManualMainQueue mainQueue;
  platform::testing::SimulatedAudioDevices devices{mainQueue};
  platform::testing::SimulatedAudioEngines engines{devices, mainQueue};
  platform::testing::RecordingSystemLog log;
  platform::linux_backend::SndfileSoundFiles soundFiles;
  RecordedCaptureEvents events;
  // The wait function returns at once, so waits in the device access cost no test time.
  DeviceAccess access{devices, [](std::chrono::milliseconds) {}};
  std::filesystem::path webRoot;
  // Not installed unless a test installs it.
  platform::testing::ScriptedRoomCorrection correction;
  std::shared_ptr<NativeCapture> capture;
  std::shared_ptr<platform::testing::RecordingWebView> view =
      std::make_shared<platform::testing::RecordingWebView>();
  platform::AudioDeviceId speakers = 0;
  platform::AudioDeviceId microphone = 0;

  // Adds one output and one input, then builds the engine on them. Pass another channel count for
  // mono or multichannel interfaces.
  explicit CaptureFixture(std::uint32_t microphoneChannels = 2,
                          std::filesystem::path web = std::filesystem::temp_directory_path())
      : webRoot(std::move(web)) {
    speakers = devices.add({.name = "Lautsprecher", .outputChannels = 2, .rate = 48000});
    microphone = devices.add({.name = "UMIK-1 Messmikrofon",
                              .inputChannels = microphoneChannels,
                              .rate = 48000,
                              .inputVolumes = {{0, 0.5f}}});
    // Background work runs inline, so a start needs nothing more than a drained main queue. The
    // wall clock follows simulated time and captures `this`, so the fixture must stay where it was
    // built. The short timings keep tests that wait for the data check or a fade quick.
    capture = NativeCapture::create(
        CaptureDependencies{.engines = engines,
                            .devices = access,
                            .soundFiles = soundFiles,
                            .events = events,
                            .mainQueue = mainQueue,
                            .runInBackground = [](std::function<void()> work) { work(); },
                            .log = log,
                            .webRoot = webRoot,
                            .wallClock = [this] { return kSimulatedEpoch + engines.now(); },
                            .timings = {.noDataCheck = std::chrono::milliseconds(30),
                                        .fadeStep = std::chrono::milliseconds(10)},
                            .roomCorrection = &correction});
  }

  // Starts a recording and waits until it runs.
  void start(const std::string& device = "", bool stream = false, bool warm = false) {
    capture->start(device, stream, warm, view);
    mainQueue.runUntilIdle();
  }
  // Lets the engines deliver their buffers first and then runs what those buffers posted to the
  // main queue.
  void advance(double seconds) {
    engines.advance(seconds);
    mainQueue.runUntilIdle();
  }
  // Stops and answers the "done" recording.
  RecordedCaptureEvents::Recording stop(bool discard = false) {
    // The count taken before the stop tells a new recording from an older one: an engine that was
    // started and stopped twice already has one in the list.
    std::size_t before = events.recordings().size();
    capture->stop(discard, view);
    mainQueue.runUntilIdle();
    auto recordings = events.recordings();
    // Without a recording the "done" event travels as a plain event.
    if (recordings.size() == before) return {events.withState("done").back(), {}};
    return recordings.back();
  }
  // Returns what the callback was given during the call. The callback writes to a local variable,
  // so the answer has to come before play() returns; without one the result is JSON null.
  nlohmann::json play(const nlohmann::json& request) {
    nlohmann::json answer;
    capture->play(bridge::decodePlaybackRequest(request), [&answer](const CaptureEvent& event) {
      answer = bridge::captureEventJson(event);
    });
    return answer;
  }
};

}  // namespace vesmiro::audio::testing

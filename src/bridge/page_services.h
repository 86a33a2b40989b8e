#pragma once

#include "audio/capture_event.h"
#include "audio/device_reports.h"
#include "audio/playback_request.h"
#include "bridge/page_requests.h"
#include "platform/web_view.h"
#include "support/failure.h"
#include "transfer/music_eq_operations.h"
#include "transfer/serial_operations.h"
#include "transfer/spotify_eq_operations.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What the page's script messages reach. Each service answers through the event delivery
// itself; the dispatch only decides who gets a message and on which queue it runs.
namespace vesmiro::bridge {

using WeakWebView = std::weak_ptr<platform::WebView>;

class RoomSummaryService {
 public:
  virtual ~RoomSummaryService() = default;
  // Keeps the summary the page sent, given as its JSON text: the summary is a format of its own
  // that the widgets read too, so its one reader is the store's. Called at once.
  virtual void storeSummary(std::string_view summaryJson) = 0;
  // Brings the summary's consumers up to date; called in a later main-queue turn.
  virtual void refreshConsumers() = 0;
};

class MicrophonePermissionService {
 public:
  virtual ~MicrophonePermissionService() = default;
  // `action` is "micPermission" or "openMicSettings".
  virtual void handle(const std::string& action, const std::string& id, WeakWebView webView) = 0;
};

class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // `action` is "updateState" or "updateInstall".
  virtual void handle(const std::string& action, WeakWebView webView) = 0;
};

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // Every action that begins with "notify"; the service decides what it knows.
  virtual void handle(const NotificationRequest& request, WeakWebView webView) = 0;
};

class WebSignInService {
 public:
  virtual ~WebSignInService() = default;
  virtual void handle(const WebSignInRequest& request, WeakWebView webView) = 0;
};

// The one capture engine. Called on the main thread.
class CaptureService {
 public:
  virtual ~CaptureService() = default;
  // Whether a recording exists (the engine holds an input engine).
  [[nodiscard]] virtual bool holdsInputEngine() const = 0;
  // Which output the next recording's signals play to: a device by the name people see ("" for
  // the default output), and whether an installed room correction is played through rather
  // than passed by. Comes before `start`.
  virtual void chooseOutput(const std::string& output, bool throughCorrection) = 0;
  virtual void start(const std::string& device, bool stream, bool warm, WeakWebView webView) = 0;
  // `reply` hands each resulting "capture" event to the page that asked.
  virtual void play(const audio::PlaybackRequest& playback,
                    std::function<void(const audio::CaptureEvent& event)> reply) = 0;
  virtual void fade(WeakWebView webView) = 0;
  virtual void stop(bool discard, WeakWebView webView) = 0;
};

// Input gain of capture devices. Called on the main thread; each answers the reply's fields.
class InputLevelService {
 public:
  virtual ~InputLevelService() = default;
  [[nodiscard]] virtual audio::InputLevelReport get(const std::string& device) = 0;
  [[nodiscard]] virtual audio::InputLevelReport set(const std::string& device, double volume) = 0;
};

class SerialPortListService {
 public:
  virtual ~SerialPortListService() = default;
  // The adapters present now, sorted by name; called on the main thread.
  [[nodiscard]] virtual std::vector<transfer::SerialPort> ports() = 0;
};

class SerialExchangeService {
 public:
  virtual ~SerialExchangeService() = default;
  // Runs on the serial link's own queue and calls `reply` from there, once, with what the
  // loudspeaker answered or the text the page shows.
  virtual void exchange(transfer::KsdExchangeRequest request,
                        std::function<void(const support::Expected<std::string>& answer)> reply) = 0;
};

// Transfers of equalizer settings; called on the equalizer queue, one at a time, and blocking
// for as long as the transfer takes.
class SpotifyEqualizerService {
 public:
  virtual ~SpotifyEqualizerService() = default;
  [[nodiscard]] virtual transfer::SpotifyEqReply handle(const transfer::SpotifyEqRequest& request) = 0;
};

class MusicEqualizerService {
 public:
  virtual ~MusicEqualizerService() = default;
  [[nodiscard]] virtual transfer::MusicEqReply handle(const transfer::MusicEqRequest& request) = 0;
};

// The sound server's inputs and outputs for the page's pickers, or the German text of why the
// list cannot be read.
class AudioDeviceListService {
 public:
  virtual ~AudioDeviceListService() = default;
  [[nodiscard]] virtual audio::DeviceListReport list() = 0;
};

// The room correction on the sound server; called on the correction queue, one at a time,
// since installing it waits for the server. The bridge sends the answer to the page that asked.
class RoomCorrectionService {
 public:
  virtual ~RoomCorrectionService() = default;
  [[nodiscard]] virtual CorrectionAnswer answer(const CorrectionRequest& request) = 0;
};

// The services of one process. A null service is one this build does not offer; its messages
// are dropped like those of an unknown action.
struct PageServices {
  RoomSummaryService* roomSummary = nullptr;
  MicrophonePermissionService* microphonePermission = nullptr;
  UpdateService* updates = nullptr;
  NotificationService* notifications = nullptr;
  WebSignInService* webSignIn = nullptr;
  CaptureService* capture = nullptr;
  InputLevelService* inputLevels = nullptr;
  SerialPortListService* serialPorts = nullptr;
  SerialExchangeService* serialExchange = nullptr;
  SpotifyEqualizerService* spotifyEq = nullptr;
  MusicEqualizerService* musicEq = nullptr;
  AudioDeviceListService* audioDevices = nullptr;
  RoomCorrectionService* roomCorrection = nullptr;
};

}  // namespace vesmiro::bridge

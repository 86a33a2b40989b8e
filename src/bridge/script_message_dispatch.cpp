/*
 * Checks that a script message comes from the program's own page, parses its JSON and routes it by
 * its "action" text to one of the services in `services_`; a message that is a bare JSON string
 * goes to the diagnosis output instead. Work runs directly in the calling thread, on the main
 * queue, or on one of two serial queues made on first use. Replies sent from here go through
 * `events_` to the web view that asked, which queued work holds only weakly. Capture actions first
 * pass an ownership check, because several web views can share one capture service.
 */
#include "bridge/script_message_dispatch.h"

#include "bridge/capture_event_json.h"
#include "bridge/equalizer_messages.h"
#include "bridge/lenient_arguments.h"
#include "bridge/page_request_coding.h"
#include "bridge/playback_request_decoding.h"
#include "bridge/serial_messages.h"
#include "support/url.h"

namespace vesmiro::bridge {

namespace {

constexpr double kDefaultInputVolume = 1.0;

// These actions go through `captureAccepted`. `dispatchAction` tests three of them by name and
// treats whatever is left as a stop, so an action added here needs its own branch there.
bool isCaptureAction(const std::string& action) {
  return action == "captureStart" || action == "captureStop" || action == "playStart" ||
         action == "captureFade";
}

}  // namespace

bool isFromOwnPage(const platform::ScriptMessage& message, std::optional<std::uint16_t> pagePort) {
  // A subframe is turned away even when its origin would match.
  if (!message.mainFrame || !pagePort) return false;
  // An opaque origin serialises as "null" and parses as no URL at all.
  auto origin = support::parseURL(message.origin);
  return origin && origin->scheme == "http" && origin->host == "localhost" &&
         origin->port == pagePort && origin->path.empty() && !origin->query;
}

// `services` is copied, while the other four are kept as references and must outlive this object
// and the work it queues.
ScriptMessageDispatch::ScriptMessageDispatch(PageState& pageState, EventDelivery& events,
                                             DiagnosisOutput& diagnosis,
                                             platform::MainQueue& mainQueue, PageServices services)
    : pageState_(pageState),
      events_(events),
      diagnosis_(diagnosis),
      mainQueue_(mainQueue),
      services_(services) {}

ScriptMessageDispatch::~ScriptMessageDispatch() {
  // Queued transfers use `this` and `events_`, so the shutdown is requested before any member is
  // destroyed. The queue is null when no transfer was ever posted.
  if (equalizerQueue_) equalizerQueue_->shutdown();
}

void ScriptMessageDispatch::dispatch(const platform::ScriptMessage& message) {
  if (!isFromOwnPage(message, pageState_.pagePort)) return;
  // Text that fails to parse yields a discarded value, which is neither a string nor an object, so
  // it drops out at the checks below without an exception.
  auto body = nlohmann::json::parse(message.bodyJson, nullptr, /*allow_exceptions=*/false);
  if (body.is_string()) return diagnosis_.write(body.get<std::string>());
  if (!body.is_object()) return;
  auto action = body.find("action");
  if (action == body.end() || !action->is_string()) return;
  dispatchAction(action->get<std::string>(), body, message.webView);
}

// A matching row returns even when its service is null, so such a message is dropped without a
// reply and is not tried against later rows. An unknown action matches nothing and is ignored.
void ScriptMessageDispatch::dispatchAction(const std::string& action, const nlohmann::json& body,
                                           const WeakWebView& webView) {
  // The rows are tested in this order; the first match wins.
  if (action == "summary") {
    auto summary = body.find("summary");
    if (summary == body.end() || !services_.roomSummary) return;
    // A text that is not valid UTF-8 has no JSON form; such a summary is invalid and ignored.
    std::string summaryJson;
    try {
      summaryJson = summary->dump();
    } catch (const nlohmann::json::exception&) {
      return;
    }
    // The text is stored at once and only the refresh is queued, so a refresh runs after the store
    // it belongs to.
    services_.roomSummary->storeSummary(summaryJson);
    mainQueue_.async([service = services_.roomSummary] { service->refreshConsumers(); });
    return;
  }
  if (action == "micPermission" || action == "openMicSettings") {
    if (!services_.microphonePermission) return;
    // `action` and `body` are references to values that end with `dispatch`, so queued work takes
    // copies and has its arguments read out beforehand.
    mainQueue_.async([service = services_.microphonePermission, action,
                      id = stringArgument(body, "id"),
                      webView] { service->handle(action, id, webView); });
    return;
  }
  if (action == "updateState" || action == "updateInstall") {
    if (!services_.updates) return;
    mainQueue_.async(
        [service = services_.updates, action, webView] { service->handle(action, webView); });
    return;
  }
  // This is a prefix match: a later row whose action began with "notify" would never be reached.
  if (action.starts_with("notify")) {
    if (!services_.notifications) return;
    mainQueue_.async([service = services_.notifications, request = decodeNotificationRequest(body),
                      webView] { service->handle(request, webView); });
    return;
  }
  // Consumed and ignored: these sign-in kinds exist only on other systems.
  if (action == "passkey" || action == "appleSignIn") return;
  if (action == "webSignIn") {
    if (!services_.webSignIn) return;
    mainQueue_.async([service = services_.webSignIn, request = decodeWebSignInRequest(body),
                      webView] { service->handle(request, webView); });
    return;
  }

  // The remaining rows answer the web view that asked; without one there is nobody to serve.
  auto view = webView.lock();
  // The strong reference keeps the web view alive until this function returns. Callbacks below
  // capture the weak one, so pending work does not prolong its life.
  if (!view) return;

  if (isCaptureAction(action)) {
    // When `captureAccepted` refuses, it has already sent the page its reply.
    if (!services_.capture || !captureAccepted(action, view)) return;
    CaptureService& capture = *services_.capture;
    if (action == "captureStart") {
      // Having passed the check, this view takes over from no other live owner whose recording is
      // running.
      captureOwner_ = view;
      capture.chooseOutput(stringArgument(body, "output"),
                           booleanArgument(body, "throughCorrection"));
      capture.start(stringArgument(body, "device"), booleanArgument(body, "stream"),
                    booleanArgument(body, "warm"), webView);
    } else if (action == "playStart") {
      // Playback claims the capture only when no live owner is left. If window A recorded earlier
      // and still exists, it stays the owner while window B plays.
      if (captureOwner_.expired()) captureOwner_ = view;
      capture.play(decodePlaybackRequest(objectArgument(body, "playback")),
                   [this, webView](const audio::CaptureEvent& event) {
                     events_.send(captureEventJson(event), webView);
                   });
    } else if (action == "captureFade") {
      capture.fade(webView);
    } else {
      capture.stop(booleanArgument(body, "discard"), webView);
    }
    return;
  }
  if (action == "inputLevelGet" || action == "inputLevelSet") {
    if (!services_.inputLevels) return;
    std::string device = stringArgument(body, "device");
    // Reading and setting share one reply form, so the page hears a level either way and can match
    // it to its request by the echoed "id".
    nlohmann::json reply =
        inputLevelJson(action == "inputLevelGet"
                           ? services_.inputLevels->get(device)
                           : services_.inputLevels->set(
                                 device, numberArgument(body, "volume", kDefaultInputVolume)));
    reply["event"] = "inputLevel";
    reply["id"] = stringArgument(body, "id");
    events_.send(reply, webView);
    return;
  }
  if (action == "serialPorts") {
    if (!services_.serialPorts) return;
    events_.send(encodeSerialPortsReply(stringArgument(body, "id"), services_.serialPorts->ports()),
                 webView);
    return;
  }
  if (action == "serialExchange") {
    if (!services_.serialExchange) return;
    // The event delivery outlives the serial link, whose queue ends before it.
    services_.serialExchange->exchange(
        decodeSerialExchangeRequest(body), [&events = events_, id = stringArgument(body, "id"),
                                            webView](const support::Expected<std::string>& answer) {
          // Uses the captured event delivery rather than `this`, so a late answer does not need
          // the dispatcher.
          events.send(encodeSerialExchangeReply(id, answer), webView);
        });
    return;
  }
  if (action == "audioDevices") {
    if (!services_.audioDevices) return;
    nlohmann::json reply = deviceListJson(services_.audioDevices->list());
    reply["event"] = "audioDevices";
    reply["id"] = stringArgument(body, "id");
    events_.send(reply, webView);
    return;
  }
  if (action == "correction") {
    if (!services_.roomCorrection) return;
    if (!correctionQueue_)
      correctionQueue_ = std::make_unique<support::SerialQueue>("de.kolvane.vesmiro.correction");
    // The request is decoded while `body` still exists; only the service call, the encoding and
    // the sending run on the queue.
    correctionQueue_->post([this, service = services_.roomCorrection,
                            id = stringArgument(body, "id"),
                            request = decodeCorrectionRequest(body), webView] {
      nlohmann::json reply = encodeCorrectionAnswer(service->answer(request));
      reply["event"] = "correction";
      reply["id"] = id;
      events_.send(reply, webView);
    });
    return;
  }
  // Decoded here, transferred on the equalizer queue, answered from there.
  auto transferEqualizer = [&](auto* service, auto decode, auto encode) {
    if (!service) return;
    // The posted task outlives this function, so it copies what the enclosing lambda merely refers
    // to.
    runOnEqualizerQueue([this, service, request = decode(body), id = stringArgument(body, "id"),
                         encode, webView] {
      events_.send(encode(id, service->handle(request)), webView);
    });
  };
  if (action == "spotifyEq")
    return transferEqualizer(services_.spotifyEq, decodeSpotifyEqRequest, encodeSpotifyEqReply);
  if (action == "musicEq")
    return transferEqualizer(services_.musicEq, decodeMusicEqRequest, encodeMusicEqReply);
}

bool ScriptMessageDispatch::mayControlCapture(
    const std::shared_ptr<platform::WebView>& view) const {
  auto owner = captureOwner_.lock();
  // Refuses only when the input engine is held, the owner is alive and it is a different view.
  // Callers must have checked that `services_.capture` is not null.
  return !services_.capture->holdsInputEngine() || !owner || owner == view;
}

void ScriptMessageDispatch::discardCaptureOf(const std::shared_ptr<platform::WebView>& view) {
  if (!services_.capture || !mayControlCapture(view)) return;
  // `true` is the same flag as "discard" in a "captureStop" message. This call is also made when
  // nothing is being recorded.
  services_.capture->stop(true, view);
}

bool ScriptMessageDispatch::captureAccepted(const std::string& action,
                                            const std::shared_ptr<platform::WebView>& view) {
  if (mayControlCapture(view)) return true;
  // Another window's page is measuring: this page hears so at once, and that measurement
  // goes on undisturbed.
  audio::CaptureEvent reply = audio::CaptureFailed{.message = std::string(kCaptureBusyText)};
  // The refusal is shaped to the action: a start or playback hears the busy text, a stop hears
  // that nothing was recorded, and a fade hears that it is done.
  if (action == "captureStop")
    reply = audio::CaptureNothingRecorded{};
  else if (action == "captureFade")
    reply = audio::CaptureFaded{};
  events_.send(captureEventJson(reply), view);
  return false;
}

void ScriptMessageDispatch::runOnEqualizerQueue(std::function<void()> transfer) {
  // No lock guards the creation, because messages arrive on the main thread alone.
  if (!equalizerQueue_)
    equalizerQueue_ = std::make_unique<support::SerialQueue>("de.kolvane.vesmiro.music-eq");
  equalizerQueue_->post(std::move(transfer));
}

}  // namespace vesmiro::bridge

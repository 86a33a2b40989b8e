#include "bridge/script_message_dispatch.h"

#include "bridge/lenient_arguments.h"
#include "support/url.h"

namespace vesmiro::bridge {

namespace {

constexpr std::int64_t kDefaultSerialWaitMs = 1500;
constexpr double kDefaultInputVolume = 1.0;

bool isCaptureAction(const std::string& action) {
  return action == "captureStart" || action == "captureStop" || action == "playStart" ||
         action == "captureFade";
}

}  // namespace

bool isFromOwnPage(const platform::ScriptMessage& message, std::optional<std::uint16_t> pagePort) {
  if (!message.mainFrame || !pagePort) return false;
  // An opaque origin serialises as "null" and parses as no URL at all.
  auto origin = support::parseURL(message.origin);
  return origin && origin->scheme == "http" && origin->host == "localhost" &&
         origin->port == pagePort && origin->path.empty() && !origin->query;
}

ScriptMessageDispatch::ScriptMessageDispatch(PageState& pageState, EventDelivery& events,
                                             DiagnosisOutput& diagnosis,
                                             platform::MainQueue& mainQueue, PageServices services)
    : pageState_(pageState),
      events_(events),
      diagnosis_(diagnosis),
      mainQueue_(mainQueue),
      services_(services) {}

ScriptMessageDispatch::~ScriptMessageDispatch() {
  if (equalizerQueue_) equalizerQueue_->shutdown();
}

void ScriptMessageDispatch::dispatch(const platform::ScriptMessage& message) {
  if (!isFromOwnPage(message, pageState_.pagePort)) return;
  auto body = nlohmann::json::parse(message.bodyJson, nullptr, /*allow_exceptions=*/false);
  if (body.is_string()) return diagnosis_.write(body.get<std::string>());
  if (!body.is_object()) return;
  auto action = body.find("action");
  if (action == body.end() || !action->is_string()) return;
  dispatchAction(action->get<std::string>(), body, message.webView);
}

void ScriptMessageDispatch::dispatchAction(const std::string& action, const nlohmann::json& body,
                                           const WeakWebView& webView) {
  // The rows are tested in this order; the first match wins.
  if (action == "summary") {
    auto summary = body.find("summary");
    if (summary == body.end() || !services_.roomSummary) return;
    services_.roomSummary->storeSummary(*summary);
    mainQueue_.async([service = services_.roomSummary] { service->refreshConsumers(); });
    return;
  }
  if (action == "micPermission" || action == "openMicSettings") {
    if (!services_.microphonePermission) return;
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
  if (action.starts_with("notify")) {
    if (!services_.notifications) return;
    mainQueue_.async(
        [service = services_.notifications, body, webView] { service->handle(body, webView); });
    return;
  }
  // Consumed and ignored: these sign-in kinds exist only on other systems.
  if (action == "passkey" || action == "appleSignIn") return;
  if (action == "webSignIn") {
    if (!services_.webSignIn) return;
    mainQueue_.async(
        [service = services_.webSignIn, body, webView] { service->handle(body, webView); });
    return;
  }

  // The remaining rows answer the web view that asked; without one there is nobody to serve.
  auto view = webView.lock();
  if (!view) return;

  if (isCaptureAction(action)) {
    if (!services_.capture || !captureAccepted(action, view)) return;
    CaptureService& capture = *services_.capture;
    if (action == "captureStart") {
      captureOwner_ = view;
      capture.chooseOutput(stringArgument(body, "output"),
                           booleanArgument(body, "throughCorrection"));
      capture.start(stringArgument(body, "device"), booleanArgument(body, "stream"),
                    booleanArgument(body, "warm"), webView);
    } else if (action == "playStart") {
      if (captureOwner_.expired()) captureOwner_ = view;
      capture.play(objectArgument(body, "playback"),
                   [this, webView](const nlohmann::json& event) { events_.send(event, webView); });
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
    nlohmann::json reply = action == "inputLevelGet"
                               ? services_.inputLevels->get(device)
                               : services_.inputLevels->set(
                                     device, numberArgument(body, "volume", kDefaultInputVolume));
    if (!reply.is_object()) reply = nlohmann::json::object();
    reply["event"] = "inputLevel";
    reply["id"] = stringArgument(body, "id");
    events_.send(reply, webView);
    return;
  }
  if (action == "serialPorts") {
    if (!services_.serialPorts) return;
    events_.send({{"event", "serial"},
                  {"id", stringArgument(body, "id")},
                  {"ok", true},
                  {"ports", services_.serialPorts->ports()}},
                 webView);
    return;
  }
  if (action == "serialExchange") {
    if (!services_.serialExchange) return;
    services_.serialExchange->exchange(
        stringArgument(body, "id"), stringArgument(body, "path"), stringListArgument(body, "lines"),
        integerArgument(body, "waitMs", kDefaultSerialWaitMs), webView);
    return;
  }
  if (action == "audioDevices") {
    if (!services_.audioDevices) return;
    nlohmann::json reply = services_.audioDevices->list();
    if (!reply.is_object()) reply = nlohmann::json::object();
    if (!reply.contains("ok")) reply["ok"] = true;
    reply["event"] = "audioDevices";
    reply["id"] = stringArgument(body, "id");
    events_.send(reply, webView);
    return;
  }
  if (action == "correction") {
    if (!services_.roomCorrection) return;
    if (!correctionQueue_)
      correctionQueue_ = std::make_unique<support::SerialQueue>("de.kolvane.vesmiro.correction");
    correctionQueue_->post([service = services_.roomCorrection, id = stringArgument(body, "id"),
                            body, webView] { service->handle(id, body, webView); });
    return;
  }
  if (action == "spotifyEq") return runOnEqualizerQueue(services_.spotifyEq, body, webView);
  if (action == "musicEq") return runOnEqualizerQueue(services_.musicEq, body, webView);
}

bool ScriptMessageDispatch::mayControlCapture(
    const std::shared_ptr<platform::WebView>& view) const {
  auto owner = captureOwner_.lock();
  return !services_.capture->holdsInputEngine() || !owner || owner == view;
}

void ScriptMessageDispatch::discardCaptureOf(const std::shared_ptr<platform::WebView>& view) {
  if (!services_.capture || !mayControlCapture(view)) return;
  services_.capture->stop(true, view);
}

bool ScriptMessageDispatch::captureAccepted(const std::string& action,
                                            const std::shared_ptr<platform::WebView>& view) {
  if (mayControlCapture(view)) return true;
  // Another window's page is measuring: this page hears so at once, and that measurement
  // goes on undisturbed.
  nlohmann::json reply = {{"event", "capture"}};
  if (action == "captureStop") {
    reply["state"] = "done";
    reply["sampleRate"] = 0;
    reply["data"] = "";
  } else if (action == "captureFade") {
    reply["state"] = "faded";
  } else {
    reply["state"] = "error";
    reply["message"] = kCaptureBusyText;
  }
  events_.send(reply, view);
  return false;
}

void ScriptMessageDispatch::runOnEqualizerQueue(EqualizerService* service,
                                                const nlohmann::json& body, WeakWebView webView) {
  if (!service) return;
  if (!equalizerQueue_)
    equalizerQueue_ = std::make_unique<support::SerialQueue>("de.kolvane.vesmiro.music-eq");
  equalizerQueue_->post([service, id = stringArgument(body, "id"), body, webView] {
    service->handle(id, body, webView);
  });
}

}  // namespace vesmiro::bridge

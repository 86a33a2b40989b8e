#include "bridge/capture_event_json.h"

#include <type_traits>

namespace vesmiro::bridge {

namespace {

using nlohmann::json;

json captureState(const char* state) { return {{"event", "capture"}, {"state", state}}; }

json withMessage(const char* state, const std::string& message) {
  json event = captureState(state);
  event["message"] = message;
  return event;
}

json startedJson(const audio::CaptureStarted& started) {
  json event = captureState("started");
  event["sampleRate"] = started.sampleRate;
  event["device"] = started.device;
  event["channels"] = started.channels;
  if (started.deviceMatched) event["deviceMatched"] = *started.deviceMatched;
  if (started.rate) {
    event["rateBefore"] = started.rate->before;
    event["rateNow"] = started.rate->now;
  }
  if (started.rateUnsupported) event["rateUnsupported"] = true;
  if (!started.output.empty()) event["output"] = started.output;
  if (!started.outputType.empty()) event["outputType"] = started.outputType;
  if (started.outputRate > 0) event["outputRate"] = started.outputRate;
  return event;
}

json failedJson(const audio::CaptureFailed& failed) {
  json event = withMessage("error", failed.message);
  if (failed.permissionDenied) event["reason"] = "permission";
  return event;
}

json playingJson(const audio::CapturePlaying& playing) {
  json event = captureState("playing");
  event["offsetSeconds"] = playing.offsetSeconds;
  event["seconds"] = playing.seconds;
  event["loop"] = playing.loop;
  event["output"] = playing.output;
  event["bypassedCorrection"] = playing.bypassedCorrection;
  return event;
}

json locatedJson(const audio::LocatedSignal& signal) {
  json entry = {{"clockOffsetSeconds", signal.clockOffsetSeconds},
                {"offsetSeconds", signal.offsetSeconds},
                {"loop", signal.loop}};
  if (signal.correlation) {
    entry["offsetMethod"] = "correlation";
    entry["correlation"] = *signal.correlation;
  } else {
    entry["offsetMethod"] = "clock";
  }
  return entry;
}

json deviceJson(const audio::DeviceEntry& device) {
  return {{"name", device.name},
          {"isDefault", device.isDefault},
          {"channels", device.channels},
          {"rate", device.rate}};
}

// Every failure here has German text of its own, so it is shown as it stands.
json unavailableJson(const support::Failure& unavailable) {
  return {{"ok", false}, {"message", unavailable.text}};
}

}  // namespace

json captureEventJson(const audio::CaptureEvent& event) {
  return std::visit(
      [](const auto& value) -> json {
        using Event = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Event, audio::CaptureStarted>) {
          return startedJson(value);
        } else if constexpr (std::is_same_v<Event, audio::CaptureFailed>) {
          return failedJson(value);
        } else if constexpr (std::is_same_v<Event, audio::CaptureWarmFailed>) {
          return withMessage("warmFail", value.message);
        } else if constexpr (std::is_same_v<Event, audio::CapturePlaying>) {
          return playingJson(value);
        } else if constexpr (std::is_same_v<Event, audio::CaptureLimitReached>) {
          json limit = captureState("limit");
          limit["seconds"] = value.seconds;
          return limit;
        } else if constexpr (std::is_same_v<Event, audio::CaptureSignalEnded>) {
          return captureState("ended");
        } else if constexpr (std::is_same_v<Event, audio::CaptureFaded>) {
          return captureState("faded");
        } else if constexpr (std::is_same_v<Event, audio::CaptureInterrupted>) {
          return withMessage("interrupted", value.message);
        } else if constexpr (std::is_same_v<Event, audio::CaptureRestarted>) {
          json restarted = captureState("restarted");
          restarted["seconds"] = value.seconds;
          return restarted;
        } else {
          static_assert(std::is_same_v<Event, audio::CaptureNothingRecorded>);
          // An integer rate: the page has always been sent 0, not 0.0, here.
          json done = captureState("done");
          done["sampleRate"] = 0;
          done["data"] = "";
          return done;
        }
      },
      event);
}

json captureDoneJson(const audio::CaptureDone& done) {
  json event = captureState("done");
  event["sampleRate"] = done.sampleRate;
  event["data"] = "";
  if (done.clockPpm) event["clockPpm"] = *done.clockPpm;
  if (done.signals) {
    json signals = json::array();
    for (const auto& signal : *done.signals) signals.push_back(locatedJson(signal));
    event["signals"] = std::move(signals);
  }
  return event;
}

std::string_view microphoneStateName(platform::MicrophoneAccess access) {
  switch (access) {
    case platform::MicrophoneAccess::granted:
      return "granted";
    case platform::MicrophoneAccess::denied:
      return "denied";
    case platform::MicrophoneAccess::undetermined:
      return "prompt";
  }
  return "prompt";
}

json microphoneStateJson(const audio::MicrophoneState& state) {
  return {{"event", "micPermission"},
          {"id", state.id},
          {"state", std::string(microphoneStateName(state.access))}};
}

json inputLevelJson(const audio::InputLevelReport& report) {
  if (!report) return unavailableJson(report.error());
  const audio::InputLevel& level = *report;
  json fields = {{"ok", true}, {"device", level.device}, {"available", level.control.has_value()}};
  if (level.output) {
    fields["output"] = level.output->output;
    fields["outputType"] = level.output->outputType;
  }
  if (level.control) {
    if (level.control->volume) fields["volume"] = *level.control->volume;
    fields["settable"] = level.control->settable;
    if (level.control->decibels) fields["db"] = *level.control->decibels;
  }
  return fields;
}

json deviceListJson(const audio::DeviceListReport& report) {
  if (!report) return unavailableJson(report.error());
  json inputs = json::array();
  json outputs = json::array();
  for (const auto& device : report->inputs) inputs.push_back(deviceJson(device));
  for (const auto& device : report->outputs) outputs.push_back(deviceJson(device));
  return {{"ok", true}, {"inputs", std::move(inputs)}, {"outputs", std::move(outputs)}};
}

}  // namespace vesmiro::bridge

#include "platform/linux/pulse_audio_queries.h"

#include "support/text.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>

namespace vesmiro::platform::linux_backend {

namespace {

std::map<std::string, std::string> propertiesOf(const pa_proplist* list) {
  std::map<std::string, std::string> properties;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(list, &state))
    if (const char* value = pa_proplist_gets(list, key)) properties.emplace(key, value);
  return properties;
}

template <typename Info>
PulseDeviceInfo copyInfo(const Info& info, PulseDirection direction) {
  PulseDeviceInfo copy;
  copy.direction = direction;
  copy.index = info.index;
  copy.name = info.name ? info.name : "";
  copy.description = info.description ? info.description : "";
  copy.sampleFormat = info.sample_spec;
  copy.channelMap = info.channel_map;
  copy.volume = info.volume;
  copy.traits.driver = info.driver ? info.driver : "";
  copy.traits.properties = propertiesOf(info.proplist);
  for (std::uint32_t port = 0; port < info.n_ports; ++port)
    copy.traits.ports.emplace_back(info.ports[port]->name ? info.ports[port]->name : "",
                                   info.ports[port]->type);
  return copy;
}

PulseDeviceInfo copySink(const pa_sink_info& info) {
  auto copy = copyInfo(info, PulseDirection::output);
  copy.decibelVolume = (info.flags & PA_SINK_DECIBEL_VOLUME) != 0;
  return copy;
}

PulseDeviceInfo copySource(const pa_source_info& info) {
  auto copy = copyInfo(info, PulseDirection::input);
  copy.decibelVolume = (info.flags & PA_SOURCE_DECIBEL_VOLUME) != 0;
  copy.traits.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
  return copy;
}

struct Collected {
  PulseConnection* connection;
  std::vector<PulseDeviceInfo> devices;
  int error = PA_OK;
  bool finished = false;
};

void sinkArrived(pa_context* context, const pa_sink_info* info, int last, void* data) {
  auto& collected = *static_cast<Collected*>(data);
  if (last < 0) collected.error = pa_context_errno(context);
  if (info) collected.devices.push_back(copySink(*info));
  if (last != 0) collected.finished = true;
  collected.connection->signal();
}

void sourceArrived(pa_context* context, const pa_source_info* info, int last, void* data) {
  auto& collected = *static_cast<Collected*>(data);
  if (last < 0) collected.error = pa_context_errno(context);
  if (info) collected.devices.push_back(copySource(*info));
  if (last != 0) collected.finished = true;
  collected.connection->signal();
}

}  // namespace

std::string shownName(const PulseDeviceInfo& device) {
  return support::repairUtf8(device.description.empty() ? device.name : device.description);
}

std::optional<std::vector<PulseDeviceInfo>> listPulseDevices(PulseConnection& connection) {
  PulseConnection::Lock lock(connection.loop());
  auto context = connection.readyContext();
  if (!context) return std::nullopt;
  Collected sinks{&connection, {}};
  Collected sources{&connection, {}};
  if (!connection.await(
          PulseOperation(pa_context_get_sink_info_list(*context, sinkArrived, &sinks))) ||
      !connection.await(
          PulseOperation(pa_context_get_source_info_list(*context, sourceArrived, &sources))) ||
      sinks.error != PA_OK || sources.error != PA_OK)
    return std::nullopt;
  auto devices = std::move(sinks.devices);
  for (auto& source : sources.devices) devices.push_back(std::move(source));
  return devices;
}

std::expected<PulseDeviceInfo, int> pulseDeviceInfo(PulseConnection& connection,
                                                    PulseDirection direction,
                                                    const std::string& name) {
  PulseConnection::Lock lock(connection.loop());
  auto context = connection.readyContext();
  if (!context) return std::unexpected(context.error().error);
  Collected found{&connection, {}};
  PulseOperation operation(
      direction == PulseDirection::output
          ? pa_context_get_sink_info_by_name(*context, name.c_str(), sinkArrived, &found)
          : pa_context_get_source_info_by_name(*context, name.c_str(), sourceArrived, &found));
  if (!connection.await(std::move(operation))) return std::unexpected(PA_ERR_TIMEOUT);
  if (found.devices.empty())
    return std::unexpected(found.error != PA_OK ? found.error : PA_ERR_NOENTITY);
  return std::move(found.devices.front());
}

std::optional<PulseServerDefaults> pulseServerDefaults(PulseConnection& connection) {
  PulseConnection::Lock lock(connection.loop());
  auto context = connection.readyContext();
  if (!context) return std::nullopt;
  struct Answer {
    PulseConnection* connection;
    std::optional<PulseServerDefaults> defaults;
  } answer{&connection, std::nullopt};
  PulseOperation operation(pa_context_get_server_info(
      *context,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto& answer = *static_cast<Answer*>(data);
        if (info)
          answer.defaults =
              PulseServerDefaults{info->default_sink_name ? info->default_sink_name : "",
                                  info->default_source_name ? info->default_source_name : "",
                                  info->server_name ? info->server_name : ""};
        answer.connection->signal();
      },
      &answer));
  if (!connection.await(std::move(operation))) return std::nullopt;
  return answer.defaults;
}

namespace {

// Runs one request whose answer is only "done" or "refused" and answers whether the server
// accepted it. `request` makes the operation from the context, the callback and its data.
template <typename Request>
bool acceptedByServer(PulseConnection& connection, Request request) {
  PulseConnection::Lock lock(connection.loop());
  auto context = connection.readyContext();
  if (!context) return false;
  struct Answer {
    PulseConnection* connection;
    bool accepted = false;
  } answer{&connection};
  pa_context_success_cb_t answered = [](pa_context*, int success, void* data) {
    auto& answer = *static_cast<Answer*>(data);
    answer.accepted = success != 0;
    answer.connection->signal();
  };
  return connection.await(PulseOperation(request(*context, answered, &answer))) && answer.accepted;
}

}  // namespace

bool setPulseDefaultSink(PulseConnection& connection, const std::string& name) {
  return acceptedByServer(connection, [&](pa_context* context, auto answered, void* data) {
    return pa_context_set_default_sink(context, name.c_str(), answered, data);
  });
}

bool setPulseSourceVolume(PulseConnection& connection, const std::string& name,
                          const pa_cvolume& volume) {
  return acceptedByServer(connection, [&](pa_context* context, auto answered, void* data) {
    return pa_context_set_source_volume_by_name(context, name.c_str(), &volume, answered, data);
  });
}

}  // namespace vesmiro::platform::linux_backend

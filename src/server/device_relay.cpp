#include "server/device_relay.h"

#include "platform/local_network.h"
#include "server/http_response.h"

#include <asio/ip/address_v4.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace vesmiro::server {

namespace {

constexpr std::size_t kDeviceReceiveSize = 4'096;
constexpr const char* kDeviceQueueLabel = "de.kolvane.vesmiro.device";

}  // namespace

asio::ip::tcp::endpoint dialRequestedDevice(const DeviceRequest& request) {
  return {asio::ip::address_v4(request.address), request.port};
}

// One request's exchange with its device. Every step runs on the device queue, so the `done`
// flag decides alone which of the deadline and the normal end answers.
struct DeviceRelay::Run : std::enable_shared_from_this<Run> {
  Run(asio::io_context& context, DeviceRequest request, ConnectionPtr http,
      const platform::LocalNetworkAccess& localNetwork)
      : socket(context),
        deadline(context),
        pause(context),
        request(std::move(request)),
        http(std::move(http)),
        localNetwork(localNetwork) {}

  void start(asio::ip::tcp::endpoint endpoint, std::chrono::milliseconds slack) {
    // Whole seconds of waiting, as the page was told, plus the slack for connecting.
    auto total = std::chrono::seconds(request.lines.size() * request.waitMs / 1000) + slack;
    deadline.expires_after(total);
    deadline.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (error) return;
      self->fail(self->denied ? kLocalNetworkDeniedText : kDeviceUnreachableText);
    });
    socket.async_connect(endpoint, [self = shared_from_this()](const std::error_code& error) {
      if (self->done) return;
      if (!error) return self->connected();
      // Where the system holds the connection back until the user allows the local network,
      // the run waits for the deadline and then says where to allow it.
      if (self->localNetwork.isDenied()) {
        self->denied = true;
        return;
      }
      self->fail(kDeviceUnreachableText);
    });
  }

  void connected() {
    receive();
    sendLine();
  }

  void receive() {
    socket.async_read_some(asio::buffer(chunk), [self = shared_from_this()](
                                                    const std::error_code& error, std::size_t n) {
      if (error || self->done) return;
      // Past the cap the device is still read, so it is not blocked, but nothing more is kept.
      std::size_t room =
          kMaxDeviceReplyBytes - std::min(self->received.size(), kMaxDeviceReplyBytes);
      self->received.append(self->chunk.data(), std::min(n, room));
      self->receive();
    });
  }

  void sendLine() {
    mark = received.size();
    outgoing = request.lines[answers.size()] + "\r";
    asio::async_write(socket, asio::buffer(outgoing),
                      [self = shared_from_this()](const std::error_code& error, std::size_t) {
                        if (self->done) return;
                        if (error) return self->fail(kDeviceUnreachableText);
                        self->pause.expires_after(std::chrono::milliseconds(self->request.waitMs));
                        self->pause.async_wait([self](const std::error_code& waitError) {
                          if (!waitError && !self->done) self->lineAnswered();
                        });
                      });
  }

  void lineAnswered() {
    answers.push_back(splitDeviceAnswer(std::string_view(received).substr(mark)));
    if (answers.size() < request.lines.size()) return sendLine();
    finish();
    sendJsonAnswer(*http, 200,
                   nlohmann::json{{"antworten", answers}}.dump(
                       -1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  void fail(std::string_view text) {
    if (done) return;
    finish();
    sendJsonAnswer(*http, 502,
                   nlohmann::json{{"fehler", text}}.dump(-1, ' ', false,
                                                         nlohmann::json::error_handler_t::replace));
  }

  void finish() {
    done = true;
    std::error_code ignored;
    socket.close(ignored);
    deadline.cancel();
    pause.cancel();
  }

  asio::ip::tcp::socket socket;
  asio::steady_timer deadline;
  asio::steady_timer pause;
  DeviceRequest request;
  ConnectionPtr http;
  const platform::LocalNetworkAccess& localNetwork;
  std::array<char, kDeviceReceiveSize> chunk{};
  std::string received;
  std::string outgoing;
  std::size_t mark = 0;  // length of `received` when the current line was sent
  std::vector<std::vector<std::string>> answers;
  bool done = false;
  bool denied = false;
};

DeviceRelay::DeviceRelay(platform::LocalNetworkAccess& localNetwork, DeviceConnector connector,
                         DeviceRelayOptions options)
    : localNetwork_(localNetwork), connector_(std::move(connector)), options_(options) {}

DeviceRelay::~DeviceRelay() {
  if (queue_) queue_->shutdown();
}

support::SerialQueue& DeviceRelay::queue() {
  // Only the server queue gets here, so creating it needs no lock.
  if (!queue_) queue_ = std::make_unique<support::SerialQueue>(kDeviceQueueLabel);
  return *queue_;
}

void DeviceRelay::relay(const ConnectionPtr& connection, const ApiRequest& request) {
  auto valid = validateDeviceRequest(request.line.method, request.body);
  if (!valid) {
    sendJsonAnswer(*connection, 400,
                   nlohmann::json{{"fehler", valid.error().text}}.dump(
                       -1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  auto endpoint = connector_(*valid);
  auto& deviceQueue = queue();
  deviceQueue.post([this, &deviceQueue, endpoint, connection,
                    request = std::move(*valid)]() mutable {
    auto run =
        std::make_shared<Run>(deviceQueue.context(), std::move(request), connection, localNetwork_);
    run->start(endpoint, options_.deadlineSlack);
  });
}

}  // namespace vesmiro::server

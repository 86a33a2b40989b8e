/*
 * Finds a port for the page, keeps it served and reports the outcome through the publish callback.
 * Candidates are tried one after another until IPv4 binds; then the port is stored and the IPv6
 * companion is brought up before the URL goes out. Later failures return to the same code, where
 * started_ separates a first start, which moves on to the next candidate, from a lost listener,
 * which is bound again on its own port.
 */
#include "server/loopback_listeners.h"

#include "platform/defaults.h"

namespace vesmiro::server {

namespace {

constexpr std::string_view kServerPortKey = "ServerPort";

}  // namespace

std::string rememberedPortTakenText(std::int64_t storedPort) {
  return "Vesmiro läuft bereits in einem anderen Fenster oder Programm, oder ein anderes Programm "
         "belegt den Anschluss " +
         std::to_string(storedPort) + ". Bitte das andere Vesmiro schließen und erneut versuchen.";
}

std::string ipv6PortTakenText(std::uint16_t port) {
  return "Ein anderes Programm belegt den Anschluss " + std::to_string(port) +
         " dieses Computers. Bitte es beenden und erneut versuchen.";
}

LoopbackListeners::LoopbackListeners(support::SerialQueue& queue, platform::Defaults& defaults,
                                     Settings settings, Listener::Accepted accepted,
                                     PublishServerState publish)
    : queue_(queue),
      defaults_(defaults),
      settings_(std::move(settings)),
      accepted_(std::move(accepted)),
      publish_(std::move(publish)) {}

// A remembered port is the only candidate, with no fallback to the defaults: a different port
// would be a different origin to the browser, with separate page storage.
void LoopbackListeners::bind() {
  if (auto remembered = rememberedPort())
    tryCandidates({*remembered}, false);
  else
    tryCandidates(settings_.defaultPorts, true);
}

void LoopbackListeners::rebindFromStart() {
  closeIPv4();
  closeIPv6();
  rebinds_ = 0;
  baseURLPublished_ = false;
  bind();
}

void LoopbackListeners::failForTesting() {
  if (ipv4_) failed(ipv4_);
}

// The range is checked before the narrowing cast, which would otherwise turn a stored 70000 into
// port 4464.
std::optional<std::uint16_t> LoopbackListeners::rememberedPort() const {
  auto stored = defaults_.integer(kServerPortKey);
  if (!stored || *stored < 1 || *stored > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*stored);
}

// The stored value comes first because the port passed in is still 0 when nothing has been served
// yet.
std::string LoopbackListeners::rememberedPortFailureText(std::uint16_t triedPort) const {
  return rememberedPortTakenText(defaults_.integer(kServerPortKey).value_or(triedPort));
}

// Calls itself with the remaining ports until one binds or the list is empty. `defaultList` only
// selects the text shown in the empty case.
void LoopbackListeners::tryCandidates(std::vector<std::uint16_t> ports, bool defaultList) {
  if (ports.empty()) {
    std::string text =
        defaultList ? std::string(kNoFreePortText) : rememberedPortFailureText(port_);
    publish(std::nullopt, std::move(text), /*keepBaseURL=*/true);
    return;
  }
  std::uint16_t port = ports.front();
  std::vector<std::uint16_t> rest(ports.begin() + 1, ports.end());

  auto listener = std::make_shared<Listener>(queue_, port, asio::ip::tcp::v4());
  // The error code converts to true on failure, here and at the bind below.
  if (listener->open()) {
    // The listener could not even be made; the next candidate may fare better.
    tryCandidates(std::move(rest), defaultList);
    return;
  }
  // Stored before binding, so that exists() already answers true and ipv4Failed can close this
  // listener.
  ipv4_ = listener;
  exists_ = true;
  if (listener->bindAndListen({asio::ip::address_v4::loopback(), port})) {
    ipv4Failed(port, std::move(rest), defaultList);
    return;
  }
  listener->serve(accepted_, [this](const auto& failing) { failed(failing); });
  ipv4Ready(port);
}

void LoopbackListeners::ipv4Failed(std::uint16_t port, std::vector<std::uint16_t> rest,
                                   bool defaultList) {
  closeIPv4();
  if (!started_) {
    tryCandidates(std::move(rest), defaultList);
    return;
  }
  // The count covers failures in a row, since ipv4Ready resets it. With a limit of 3, a lost
  // listener gets three delayed attempts, and when the third fails too, the URL is withdrawn.
  if (rebinds_ >= settings_.maxRebinds) {
    publish(std::nullopt, std::string(kConnectionLostText), /*keepBaseURL=*/false);
    return;
  }
  ++rebinds_;
  closeIPv6();
  queue_.postAfter(settings_.rebindDelay, [this, port] { tryCandidates({port}, false); });
}

void LoopbackListeners::ipv4Ready(std::uint16_t port) {
  // Read before started_ is set, because publishBaseURL needs to know whether this is the first
  // success.
  bool first = !started_;
  started_ = true;
  port_ = port;
  rebinds_ = 0;
  defaults_.setValue(kServerPortKey, port);
  startIPv6Companion(port, first);
}

void LoopbackListeners::startIPv6Companion(std::uint16_t port, bool first) {
  if (ipv6_) {
    publishBaseURL(port, first);
    return;
  }
  auto listener = std::make_shared<Listener>(queue_, port, asio::ip::tcp::v6());
  if (listener->open()) {
    // No IPv6 on this machine: the page reaches the server over IPv4 alone.
    publishBaseURL(port, first);
    return;
  }
  // This has to come before the bind; Linux refuses to change the option on a bound socket.
  std::error_code error = listener->setV6Only(true);
  if (!error) error = listener->bindAndListen({asio::ip::address_v6::loopback(), port});
  if (!error) {
    ipv6_ = listener;
    listener->serve(accepted_, [this](const auto& failing) { failed(failing); });
    publishBaseURL(port, first);
    return;
  }
  // This listener was never stored in ipv6_, so closeIPv6 would not reach it.
  listener->close();
  if (error != asio::error::address_in_use) {
    // Any other IPv6 failure (no ::1 configured, say) leaves the server on IPv4 alone.
    publishBaseURL(port, first);
    return;
  }
  // "localhost" may resolve to ::1 first, and then the page would talk to whoever holds it.
  closeIPv4();
  publish(std::nullopt, ipv6PortTakenText(port), /*keepBaseURL=*/false);
}

// After rebindFromStart the flag is false, so a retry publishes the URL again although `first` is
// false too.
void LoopbackListeners::publishBaseURL(std::uint16_t port, bool first) {
  // A rebind after a failure keeps the URL the page already has.
  if (!first && baseURLPublished_) return;
  publish("http://localhost:" + std::to_string(port) + "/", std::nullopt, /*keepBaseURL=*/false);
}

void LoopbackListeners::publish(std::optional<std::string> baseURL,
                                std::optional<std::string> failure, bool keepBaseURL) {
  if (!keepBaseURL) baseURLPublished_ = baseURL.has_value();
  publish_(std::move(baseURL), std::move(failure), keepBaseURL);
}

// Listeners are compared by identity, so a late report from one that has been replaced matches
// neither and is ignored.
void LoopbackListeners::failed(const std::shared_ptr<Listener>& listener) {
  if (listener == ipv4_) {
    // The port is read before the call resets ipv4_, which `listener` may itself refer to when
    // failForTesting passes it.
    ipv4Failed(listener->port(), {}, false);
  } else if (listener == ipv6_) {
    // The companion reports only once, when it first becomes ready; a later failure leaves
    // the server on IPv4.
    closeIPv6();
  }
}

// The explicit close is needed because a pending wait holds its own reference to the listener;
// dropping ipv4_ alone would leave the socket open.
void LoopbackListeners::closeIPv4() {
  if (ipv4_) ipv4_->close();
  ipv4_.reset();
  exists_ = false;
}

void LoopbackListeners::closeIPv6() {
  if (ipv6_) ipv6_->close();
  ipv6_.reset();
}

}  // namespace vesmiro::server

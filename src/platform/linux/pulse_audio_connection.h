#pragma once

#include "platform/linux/pulse_handles.h"
#include "support/failure.h"

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesmiro::platform::linux_backend {

// One libpulse context on one threaded main loop, shared by the device queries and the
// engines of the process. The context is made again on the next use after the sound server
// went away, so a restarted server is found without restarting the program.
//
// Every libpulse callback runs on the loop thread with the loop's lock held. Code there must
// never take the lock again (libpulse aborts) and must never call into the layers above,
// which may hold their own locks while they call in here.
class PulseConnection {
 public:
  // A time-out for a round trip to the server. A server that answers nothing within it is
  // treated like one that is not there.
  static constexpr int kRoundTripTimeoutMs = 3000;

  // Holds the loop's lock unless the caller already runs on the loop thread (inside a
  // callback), where taking it would abort.
  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* loop);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
    bool taken_;
  };

  // Called on the loop thread, under the lock, for every event of the subscribed facilities
  // (sinks, sources, cards, server).
  using EventHandler = std::function<void(pa_subscription_event_type_t event, std::uint32_t index)>;

  // `server` is a libpulse server string; none means the user's own server.
  explicit PulseConnection(std::optional<std::string> server);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  [[nodiscard]] pa_threaded_mainloop* loop() const { return loop_.get(); }

  // Any thread but the loop thread, with the lock held: the ready context, connecting first
  // when needed. A failure carries the server's error text; `refused` tells whether the server
  // said no to us (rather than not being there).
  struct ConnectFailure {
    std::string description;
    int error = 0;
  };
  [[nodiscard]] std::expected<pa_context*, ConnectFailure> readyContext();

  // With the lock held: waits until `operation` is done or the context failed; answers whether
  // it completed.
  [[nodiscard]] bool await(PulseOperation operation);
  // With the lock held, from a callback: wakes every `await` and `waitFor`.
  void signal() { pa_threaded_mainloop_signal(loop_.get(), 0); }
  // With the lock held: waits until `done` holds or the round-trip time-out passed.
  bool waitFor(const std::function<bool()>& done);

  // With the lock held, after the stream's connect call: waits until it is ready or failed;
  // answers a description of the failure. The stream's state callback must `signal`.
  [[nodiscard]] support::Expected<void> awaitStream(pa_stream* stream);

  // With the lock held. Handlers live until removed; they see events of every context the
  // connection makes.
  std::uint64_t addEventHandler(EventHandler handler);
  void removeEventHandler(std::uint64_t handler);

 private:
  static void stateChanged(pa_context* context, void* data);
  static void eventArrived(pa_context* context, pa_subscription_event_type_t event,
                           std::uint32_t index, void* data);

  std::optional<std::string> server_;
  std::map<std::uint64_t, EventHandler> handlers_;
  std::uint64_t nextHandler_ = 1;
  // Declared after what the loop thread may reach and released before it: the context goes
  // under the lock (destructor body), then the loop thread stops.
  PulseMainloop loop_;
  PulseContext context_;
};

}  // namespace vesmiro::platform::linux_backend

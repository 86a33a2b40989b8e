#include "platform/linux/pulse_audio_connection.h"

#include <pulse/error.h>
#include <pulse/timeval.h>

#include <sys/time.h>

namespace vesmiro::platform::linux_backend {

namespace {

constexpr const char* kApplicationName = "Vesmiro";
constexpr const char* kLoopThreadName = "vesmiro-audio";

}  // namespace

PulseConnection::Lock::Lock(pa_threaded_mainloop* loop)
    : loop_(loop), taken_(!pa_threaded_mainloop_in_thread(loop)) {
  if (taken_) pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() {
  if (taken_) pa_threaded_mainloop_unlock(loop_);
}

PulseConnection::PulseConnection(std::optional<std::string> server)
    : server_(std::move(server)), loop_(pa_threaded_mainloop_new()) {
  if (!loop_) return;
  pa_threaded_mainloop_set_name(loop_, kLoopThreadName);
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

PulseConnection::~PulseConnection() {
  if (!loop_) return;
  {
    Lock lock(loop_);
    dropContext();
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void PulseConnection::dropContext() {
  if (!context_) return;
  // Our own goodbye is no news for anyone: the callbacks go before the disconnect.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

std::expected<pa_context*, PulseConnection::ConnectFailure> PulseConnection::readyContext() {
  if (!loop_) return std::unexpected(ConnectFailure{"no PulseAudio main loop", PA_ERR_INTERNAL});
  if (context_) {
    auto state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) return context_;
    if (!PA_CONTEXT_IS_GOOD(state)) dropContext();
  }
  if (!context_) {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kApplicationName);
    if (!context_) return std::unexpected(ConnectFailure{"no PulseAudio context", PA_ERR_INTERNAL});
    pa_context_set_state_callback(context_, stateChanged, this);
    // The program must not start a sound server of its own behind the desktop's back.
    if (pa_context_connect(context_, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
      int error = pa_context_errno(context_);
      dropContext();
      return std::unexpected(ConnectFailure{pa_strerror(error), error});
    }
  }
  waitFor([this] {
    return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
           pa_context_get_state(context_) == PA_CONTEXT_READY;
  });
  auto state = pa_context_get_state(context_);
  if (state == PA_CONTEXT_READY) return context_;
  int error = state == PA_CONTEXT_FAILED ? pa_context_errno(context_) : PA_ERR_TIMEOUT;
  dropContext();
  return std::unexpected(ConnectFailure{pa_strerror(error), error});
}

bool PulseConnection::await(pa_operation* operation) {
  if (!operation) return false;
  waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  // An operation given up on keeps its callback pointing at the caller's stack: cancel it.
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return done;
}

bool PulseConnection::waitFor(const std::function<bool()>& done) {
  if (done()) return true;
  struct Deadline {
    PulseConnection* connection;
    bool passed = false;
  } deadline{this};
  auto* api = pa_threaded_mainloop_get_api(loop_);
  timeval when{};
  pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(kRoundTripTimeoutMs) * 1000);
  auto* timer = api->time_new(
      api, &when,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
        auto* deadline = static_cast<Deadline*>(data);
        deadline->passed = true;
        deadline->connection->signal();
      },
      &deadline);
  while (!done() && !deadline.passed) pa_threaded_mainloop_wait(loop_);
  api->time_free(timer);
  return done();
}

support::Expected<void> PulseConnection::awaitStream(pa_stream* stream) {
  waitFor([stream] {
    auto state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (pa_stream_get_state(stream) == PA_STREAM_READY) return {};
  return support::fail(std::string("the stream did not open: ") +
                       pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
}

void PulseConnection::releaseStream(pa_stream* stream) {
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_suspended_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_set_underflow_callback(stream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

std::uint64_t PulseConnection::addEventHandler(EventHandler handler) {
  auto id = nextHandler_++;
  handlers_.emplace(id, std::move(handler));
  return id;
}

void PulseConnection::removeEventHandler(std::uint64_t handler) { handlers_.erase(handler); }

void PulseConnection::stateChanged(pa_context* context, void* data) {
  auto* self = static_cast<PulseConnection*>(data);
  if (pa_context_get_state(context) == PA_CONTEXT_READY) {
    pa_context_set_subscribe_callback(context, eventArrived, self);
    auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_CARD |
        PA_SUBSCRIPTION_MASK_SERVER);
    if (auto* subscribing = pa_context_subscribe(context, mask, nullptr, nullptr))
      pa_operation_unref(subscribing);
  }
  // Every waiter checks its own condition; failures must wake them as much as success.
  self->signal();
}

void PulseConnection::eventArrived(pa_context*, pa_subscription_event_type_t event,
                                   std::uint32_t index, void* data) {
  auto* self = static_cast<PulseConnection*>(data);
  // A handler may remove itself while it runs; walk a snapshot of the keys.
  std::vector<std::uint64_t> ids;
  ids.reserve(self->handlers_.size());
  for (const auto& [id, handler] : self->handlers_) ids.push_back(id);
  for (auto id : ids)
    if (auto found = self->handlers_.find(id); found != self->handlers_.end())
      found->second(event, index);
}

}  // namespace vesmiro::platform::linux_backend

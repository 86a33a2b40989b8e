/*
 * Connects to the sound server on demand and turns libpulse's asynchronous replies into blocking
 * calls. A caller takes the lock, gets a context from readyContext, starts an operation or a
 * stream on it and then sleeps in waitFor, which gives up the lock while it sleeps so that the
 * loop thread can run callbacks. Those callbacks signal, and the sleeper wakes to test its own
 * condition again. Besides this, a context that becomes ready subscribes to device events, which
 * go to the registered handlers in the order of their ids.
 */
#include "platform/linux/pulse_audio_connection.h"

#include <pulse/error.h>
#include <pulse/timeval.h>

#include <sys/time.h>

namespace vesmiro::platform::linux_backend {

namespace {

constexpr const char* kApplicationName = "Vesmiro";
// Linux keeps at most 15 characters of a thread name; this one has 13.
constexpr const char* kLoopThreadName = "vesmiro-audio";

}  // namespace

PulseConnection::Lock::Lock(pa_threaded_mainloop* loop)
    : loop_(loop), taken_(!pa_threaded_mainloop_in_thread(loop)) {
  if (taken_) pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() {
  if (taken_) pa_threaded_mainloop_unlock(loop_);
}

// A loop that cannot be made or started leaves loop_ null, which readyContext reports as
// PA_ERR_INTERNAL. The waiting methods use loop_ unchecked, so readyContext has to succeed first.
PulseConnection::PulseConnection(std::optional<std::string> server)
    : server_(std::move(server)), loop_(pa_threaded_mainloop_new()) {
  if (!loop_) return;
  pa_threaded_mainloop_set_name(loop_.get(), kLoopThreadName);
  if (pa_threaded_mainloop_start(loop_.get()) < 0) loop_.reset();
}

PulseConnection::~PulseConnection() {
  if (!loop_) return;
  // The lock ends with this body, before the members are destroyed: libpulse wants it free when
  // the loop is stopped.
  Lock lock(loop_.get());
  context_.reset();
}

std::expected<pa_context*, PulseConnection::ConnectFailure> PulseConnection::readyContext() {
  if (!loop_) return std::unexpected(ConnectFailure{"no PulseAudio main loop", PA_ERR_INTERNAL});
  if (context_) {
    // A ready context is reused and a failed or terminated one is replaced below; one still
    // connecting is kept and merely waited for.
    auto state = pa_context_get_state(context_.get());
    if (state == PA_CONTEXT_READY) return context_.get();
    if (!PA_CONTEXT_IS_GOOD(state)) context_.reset();
  }
  if (!context_) {
    context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), kApplicationName));
    if (!context_) return std::unexpected(ConnectFailure{"no PulseAudio context", PA_ERR_INTERNAL});
    // Set before the connect call, so that no state change goes unsignalled and leaves the wait
    // below sleeping until its time-out.
    pa_context_set_state_callback(context_.get(), stateChanged, this);
    // The program must not start a sound server of its own behind the desktop's back.
    if (pa_context_connect(context_.get(), server_ ? server_->c_str() : nullptr,
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      // The error number is stored in the context, so it is read before the context goes.
      int error = pa_context_errno(context_.get());
      context_.reset();
      return std::unexpected(ConnectFailure{pa_strerror(error), error});
    }
  }
  pa_context* context = context_.get();
  waitFor([context] {
    return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
           pa_context_get_state(context) == PA_CONTEXT_READY;
  });
  auto state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) return context;
  // A context still connecting after the wait has not failed by itself, so it is reported as a
  // time-out. Dropping it makes the next call start afresh.
  int error = state == PA_CONTEXT_FAILED ? pa_context_errno(context) : PA_ERR_TIMEOUT;
  context_.reset();
  return std::unexpected(ConnectFailure{pa_strerror(error), error});
}

// A null operation, libpulse's answer when a request could not be issued, counts as not completed.
// So does a cancelled one, although it ends the wait.
bool PulseConnection::await(PulseOperation operation) {
  if (!operation) return false;
  pa_operation* waited = operation.get();
  waitFor([waited] { return pa_operation_get_state(waited) != PA_OPERATION_RUNNING; });
  bool done = pa_operation_get_state(waited) == PA_OPERATION_DONE;
  // An operation given up on keeps its callback pointing at the caller's stack: cancel it.
  if (!done) pa_operation_cancel(waited);
  return done;
}

bool PulseConnection::waitFor(const std::function<bool()>& done) {
  if (done()) return true;
  struct Deadline {
    PulseConnection* connection;
    bool passed = false;
  } deadline{this};
  auto* api = pa_threaded_mainloop_get_api(loop_.get());
  timeval when{};
  // pa_timeval_add takes microseconds: 3000 ms become 3,000,000.
  pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(kRoundTripTimeoutMs) * 1000);
  // Declared after the deadline it points to, so the timer is released first and cannot fire into
  // a dead object.
  PulseTimeEvent timer(api->time_new(
                           api, &when,
                           [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
                             auto* deadline = static_cast<Deadline*>(data);
                             deadline->passed = true;
                             deadline->connection->signal();
                           },
                           &deadline),
                       PulseTimeEventRelease{api});
  while (!done() && !deadline.passed) pa_threaded_mainloop_wait(loop_.get());
  // Asked again rather than read from the deadline, so a condition met just as the time ran out
  // still counts.
  return done();
}

support::Expected<void> PulseConnection::awaitStream(pa_stream* stream) {
  // Ready and failed both end this wait, so the state is read again afterwards to tell them apart.
  waitFor([stream] {
    auto state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (pa_stream_get_state(stream) == PA_STREAM_READY) return {};
  return support::fail(std::string("the stream did not open: ") +
                       pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
}

std::uint64_t PulseConnection::addEventHandler(EventHandler handler) {
  // Numbers only go up, so a removed handler's id is not given to a later one.
  auto id = nextHandler_++;
  handlers_.emplace(id, std::move(handler));
  return id;
}

void PulseConnection::removeEventHandler(std::uint64_t handler) { handlers_.erase(handler); }

void PulseConnection::stateChanged(pa_context* context, void* data) {
  auto* self = static_cast<PulseConnection*>(data);
  if (pa_context_get_state(context) == PA_CONTEXT_READY) {
    // The callback belongs to one context and must be set on each new one; handlers_ stays, so
    // nobody registers again after a reconnect.
    pa_context_set_subscribe_callback(context, eventArrived, self);
    auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_CARD |
        PA_SUBSCRIPTION_MASK_SERVER);
    // The subscription's answer is not waited for: events simply begin to arrive.
    PulseOperation subscribing(pa_context_subscribe(context, mask, nullptr, nullptr));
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
  // Each id is looked up again just before its call. With handlers 1, 2 and 3, if 1 removes 2,
  // then 3 still gets the event and 2 does not; a handler added meanwhile starts with the next
  // event.
  for (auto id : ids)
    if (auto found = self->handlers_.find(id); found != self->handlers_.end())
      found->second(event, index);
}

}  // namespace vesmiro::platform::linux_backend

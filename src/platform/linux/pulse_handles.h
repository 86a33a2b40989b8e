#pragma once

#include <memory>

// libpulse's handles are opaque structures; their owners need no libpulse header.
struct pa_context;
struct pa_mainloop_api;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;

namespace vesmiro::platform::linux_backend {

// Stops the loop thread, then frees the loop. Not on the loop thread, whose own stop would
// wait for itself.
struct PulseMainloopRelease {
  void operator()(pa_threaded_mainloop* loop) const noexcept;
};
using PulseMainloop = std::unique_ptr<pa_threaded_mainloop, PulseMainloopRelease>;

// Silences the context's state and subscription callbacks first, because disconnecting
// reports the terminated state at once and nobody should be told of our own goodbye; then
// disconnects and drops our reference. With the loop's lock held, or its thread stopped.
struct PulseContextRelease {
  void operator()(pa_context* context) const noexcept;
};
using PulseContext = std::unique_ptr<pa_context, PulseContextRelease>;

// Silences every callback of the stream, disconnects it while it is connected or connecting,
// and drops our reference. With the loop's lock held.
struct PulseStreamRelease {
  void operator()(pa_stream* stream) const noexcept;
};
using PulseStream = std::unique_ptr<pa_stream, PulseStreamRelease>;

// Drops our reference to an operation; the request itself runs on unless it was cancelled.
// With the loop's lock held.
struct PulseOperationRelease {
  void operator()(pa_operation* operation) const noexcept;
};
using PulseOperation = std::unique_ptr<pa_operation, PulseOperationRelease>;

// Frees a timer through the main loop API that made it; allowed inside the timer's own
// callback. With the loop's lock held.
struct PulseTimeEventRelease {
  pa_mainloop_api* api = nullptr;
  void operator()(pa_time_event* timer) const noexcept;
};
using PulseTimeEvent = std::unique_ptr<pa_time_event, PulseTimeEventRelease>;

}  // namespace vesmiro::platform::linux_backend

#include "platform/linux/pulse_handles.h"

#include <pulse/context.h>
#include <pulse/mainloop-api.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

namespace vesmiro::platform::linux_backend {

void PulseMainloopRelease::operator()(pa_threaded_mainloop* loop) const noexcept {
  // Freeing would stop the thread too; saying it keeps the order visible.
  pa_threaded_mainloop_stop(loop);
  pa_threaded_mainloop_free(loop);
}

void PulseContextRelease::operator()(pa_context* context) const noexcept {
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_set_subscribe_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
}

void PulseStreamRelease::operator()(pa_stream* stream) const noexcept {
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

void PulseOperationRelease::operator()(pa_operation* operation) const noexcept {
  pa_operation_unref(operation);
}

void PulseTimeEventRelease::operator()(pa_time_event* timer) const noexcept {
  api->time_free(timer);
}

}  // namespace vesmiro::platform::linux_backend

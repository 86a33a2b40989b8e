/*
 * Forwards GObjectRef's reference counting to GLib; the callers test for null, as these functions
 * do not.
 */
#include "platform/linux/gobject_ref.h"

#include <glib-object.h>

namespace vesmiro::platform::linux_backend::gobject_detail {

void ref(void* object) noexcept { g_object_ref(object); }

void refSink(void* object) noexcept { g_object_ref_sink(object); }

void unref(void* object) noexcept { g_object_unref(object); }

}  // namespace vesmiro::platform::linux_backend::gobject_detail

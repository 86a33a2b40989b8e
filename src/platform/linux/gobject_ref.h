#pragma once

#include <utility>

namespace vesmiro::platform::linux_backend {

namespace gobject_detail {
// Out of line, so that a header holding a reference needs no GLib header.
void ref(void* object) noexcept;
void refSink(void* object) noexcept;
void unref(void* object) noexcept;
}  // namespace gobject_detail

// One strong reference to a GObject. GObject APIs differ in what they hand over, and each
// way of taking an object says which it is (see the "transfer" annotations of the GIR files):
// `adopt` takes over a reference the caller was given ("transfer full"), `retain` adds one of
// its own to an object that is only lent ("transfer none", a signal's argument), and `sink`
// takes a new widget's floating reference (a GInitiallyUnowned made with g_object_new or
// gtk_*_new), or adds one when the object has no floating reference.
template <typename T>
class GObjectRef {
 public:
  GObjectRef() = default;

  [[nodiscard]] static GObjectRef adopt(T* object) noexcept { return GObjectRef(object); }
  [[nodiscard]] static GObjectRef retain(T* object) noexcept {
    if (object != nullptr) gobject_detail::ref(object);
    return GObjectRef(object);
  }
  [[nodiscard]] static GObjectRef sink(T* object) noexcept {
    if (object != nullptr) gobject_detail::refSink(object);
    return GObjectRef(object);
  }

  ~GObjectRef() { reset(); }
  GObjectRef(GObjectRef&& other) noexcept : object_(other.release()) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = other.release();
    }
    return *this;
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;

  [[nodiscard]] T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  // Hands the reference on, to an API that takes it over ("transfer full" argument).
  [[nodiscard]] T* release() noexcept { return std::exchange(object_, nullptr); }
  // Drops the reference now rather than at the end of the owner's life.
  void reset() noexcept {
    if (T* object = std::exchange(object_, nullptr)) gobject_detail::unref(object);
  }

 private:
  explicit GObjectRef(T* object) noexcept : object_(object) {}

  T* object_ = nullptr;
};

}  // namespace vesmiro::platform::linux_backend

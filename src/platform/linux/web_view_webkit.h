#pragma once

#include <gtk/gtk.h>

#include <string>

namespace vesmiro::platform::linux_backend {

// Makes the window's web view, already loading `url`. Answers a floating widget reference
// that the caller's container takes over.
[[nodiscard]] GtkWidget* makeWebView(const std::string& url);

}  // namespace vesmiro::platform::linux_backend

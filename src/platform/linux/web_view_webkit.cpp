#include "platform/linux/web_view_webkit.h"

#include <webkit/webkit.h>

namespace vesmiro::platform::linux_backend {

GtkWidget* makeWebView(const std::string& url) {
  GtkWidget* widget = webkit_web_view_new();
  auto* view = WEBKIT_WEB_VIEW(widget);
  // Transparent until the page paints, so the window colour shows instead of a white flash.
  GdkRGBA clear{0.0f, 0.0f, 0.0f, 0.0f};
  webkit_web_view_set_background_color(view, &clear);
  gtk_widget_set_hexpand(widget, TRUE);
  gtk_widget_set_vexpand(widget, TRUE);
  webkit_web_view_load_uri(view, url.c_str());
  return widget;
}

}  // namespace vesmiro::platform::linux_backend

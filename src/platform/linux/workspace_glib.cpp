#include "platform/linux/workspace_glib.h"

#include <gio/gio.h>

#include <string>

namespace vesmiro::platform::linux_backend {

bool GioWorkspace::isRunning(std::string_view) { return false; }

std::optional<std::filesystem::path> GioWorkspace::applicationLocation(std::string_view) {
  return std::nullopt;
}

void GioWorkspace::launchInBackground(const std::filesystem::path& location) {
  // A program started by path gets no startup notification, so the desktop does not raise it.
  GError* error = nullptr;
  // Quoted, because GIO splits the command line at spaces.
  gchar* command = g_shell_quote(location.c_str());
  GAppInfo* info =
      g_app_info_create_from_commandline(command, nullptr, G_APP_INFO_CREATE_NONE, &error);
  g_free(command);
  if (!info) {
    g_clear_error(&error);
    return;
  }
  g_app_info_launch(info, nullptr, nullptr, &error);
  g_clear_error(&error);
  g_object_unref(info);
}

support::Expected<void> GioWorkspace::openWithDefaultHandler(std::string_view url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) return {};
  std::string description = error ? error->message : "no default handler";
  g_clear_error(&error);
  return support::fail(std::string(url) + ": " + description);
}

}  // namespace vesmiro::platform::linux_backend

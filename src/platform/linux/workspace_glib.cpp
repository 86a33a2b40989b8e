#include "platform/linux/workspace_glib.h"

#include "platform/linux/gobject_ref.h"

#include <gio/gio.h>

#include <string>

namespace vesmiro::platform::linux_backend {

bool GioWorkspace::isRunning(std::string_view) { return false; }

std::optional<std::filesystem::path> GioWorkspace::applicationLocation(std::string_view) {
  return std::nullopt;
}

void GioWorkspace::launchInBackground(const std::filesystem::path& location) {
  // A program started by path gets no startup notification, so the desktop does not raise it.
  g_autoptr(GError) error = nullptr;
  // Quoted, because GIO splits the command line at spaces.
  g_autofree gchar* command = g_shell_quote(location.c_str());
  auto info = GObjectRef<GAppInfo>::adopt(
      g_app_info_create_from_commandline(command, nullptr, G_APP_INFO_CREATE_NONE, &error));
  if (!info) return;
  g_app_info_launch(info.get(), nullptr, nullptr, &error);
}

support::Expected<void> GioWorkspace::openWithDefaultHandler(std::string_view url) {
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) return {};
  return support::fail(std::string(url) + ": " + (error ? error->message : "no default handler"));
}

}  // namespace vesmiro::platform::linux_backend

#include "platform/linux/spotify_client_glib.h"

#include "platform/linux/gobject_ref.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace vesmiro::platform::linux_backend {

namespace {

// The player's well-known name, object and interfaces as MPRIS 2.2 (the media players'
// D-Bus interface) names them.
constexpr const char* kBusName = "org.mpris.MediaPlayer2.spotify";
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// The native package's desktop entries, then the Flatpak package's.
constexpr std::array<const char*, 3> kDesktopIds = {"spotify.desktop", "spotify-client.desktop",
                                                    "com.spotify.Client.desktop"};

int milliseconds(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, G_MAXINT));
}

// One synchronous method call on the player's object; the reply (ours to release), or null on
// any error.
GVariant* call(GDBusConnection* bus, const char* interface, const char* method,
               GVariant* parameters, const GVariantType* replyType,
               std::chrono::milliseconds timeout) {
  g_autoptr(GError) error = nullptr;
  return g_dbus_connection_call_sync(bus, kBusName, kObjectPath, interface, method, parameters,
                                     replyType, G_DBUS_CALL_FLAGS_NONE, milliseconds(timeout),
                                     nullptr, &error);
}

GObjectRef<GDBusConnection> sessionBus() {
  g_autoptr(GError) error = nullptr;
  return GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
}

}  // namespace

MprisSpotifyClient::MprisSpotifyClient(SpotifyClientFolders folders,
                                       std::filesystem::path processFolder)
    : folders_(std::move(folders)), processFolder_(std::move(processFolder)) {}

bool MprisSpotifyClient::isRunning() {
  return userProcessRuns(processFolder_, kSpotifyProcessName);
}

SpotifyClient::QuitRequest MprisSpotifyClient::requestQuit(std::chrono::milliseconds timeout) {
  // Any user's session bus lets its programs call each other: Linux never refuses control. A
  // failed call is left to the caller, which sees the client still running.
  if (auto bus = sessionBus()) {
    [[maybe_unused]] g_autoptr(GVariant) reply =
        call(bus.get(), kRootInterface, "Quit", nullptr, nullptr, timeout);
  }
  return QuitRequest::sent;
}

bool MprisSpotifyClient::pauseIfPlaying(std::chrono::milliseconds timeout) {
  auto bus = sessionBus();
  if (!bus) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  g_autoptr(GVariant) status = call(bus.get(), kPropertiesInterface, "Get",
                                    g_variant_new("(ss)", kPlayerInterface, "PlaybackStatus"),
                                    G_VARIANT_TYPE("(v)"), timeout);
  if (!status) return false;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(status, "(v)", &value);
  const bool playing = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) &&
                       std::string_view(g_variant_get_string(value, nullptr)) == "Playing";
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (!playing || left.count() <= 0) return false;
  g_autoptr(GVariant) reply = call(bus.get(), kPlayerInterface, "Pause", nullptr, nullptr, left);
  return reply != nullptr;
}

void MprisSpotifyClient::relaunch() {
  // The installed desktop entries, found by id as GDesktopAppInfo would find them.
  g_autolist(GAppInfo) all = g_app_info_get_all();
  GAppInfo* entry = nullptr;
  for (const char* id : kDesktopIds) {
    for (GList* item = all; item && !entry; item = item->next) {
      const char* itemId = g_app_info_get_id(G_APP_INFO(item->data));
      if (itemId && std::string_view(itemId) == id) entry = G_APP_INFO(item->data);
    }
  }
  if (!entry) return;
  // A plain launch context carries no startup-notification id and no activation token, so
  // the desktop's focus-stealing prevention keeps the client behind the current window.
  auto context = GObjectRef<GAppLaunchContext>::adopt(g_app_launch_context_new());
  g_autoptr(GError) error = nullptr;
  g_app_info_launch(entry, nullptr, context.get(), &error);
}

std::filesystem::path MprisSpotifyClient::accountsFolder() {
  return firstExistingFolder(folders_.accounts);
}

std::filesystem::path MprisSpotifyClient::localStorageFolder() {
  return firstExistingFolder(folders_.localStorage);
}

}  // namespace vesmiro::platform::linux_backend

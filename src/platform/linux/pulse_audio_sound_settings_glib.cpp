#include "platform/linux/pulse_audio_sound_settings_glib.h"

#include "platform/linux/gobject_ref.h"

#include <gio/gio.h>

#include <array>

namespace vesmiro::platform::linux_backend {

namespace {

struct SettingsProgram {
  const char* program;
  const char* commandLine;
};

// In the order a desktop would pick them: the desktop's own panel before a generic mixer.
constexpr std::array kSettingsPrograms{
    SettingsProgram{"gnome-control-center", "gnome-control-center sound"},
    SettingsProgram{"systemsettings", "systemsettings kcm_pulseaudio"},
    SettingsProgram{"pavucontrol", "pavucontrol --tab=4"},
};

}  // namespace

bool openDesktopSoundSettings() {
  for (const auto& candidate : kSettingsPrograms) {
    g_autofree gchar* found = g_find_program_in_path(candidate.program);
    if (!found) continue;
    g_autoptr(GError) error = nullptr;
    auto info = GObjectRef<GAppInfo>::adopt(g_app_info_create_from_commandline(
        candidate.commandLine, nullptr, G_APP_INFO_CREATE_NONE, &error));
    if (!info) continue;
    if (g_app_info_launch(info.get(), nullptr, nullptr, &error)) return true;
  }
  return false;
}

}  // namespace vesmiro::platform::linux_backend

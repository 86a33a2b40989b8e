#include "platform/linux/pulse_audio_sound_settings_glib.h"

#include <gio/gio.h>

#include <array>
#include <memory>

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
    std::unique_ptr<gchar, decltype(&g_free)> found(g_find_program_in_path(candidate.program),
                                                    g_free);
    if (!found) continue;
    GError* error = nullptr;
    GAppInfo* info = g_app_info_create_from_commandline(candidate.commandLine, nullptr,
                                                        G_APP_INFO_CREATE_NONE, &error);
    if (!info) {
      g_clear_error(&error);
      continue;
    }
    bool launched = g_app_info_launch(info, nullptr, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(info);
    if (launched) return true;
  }
  return false;
}

}  // namespace vesmiro::platform::linux_backend

#pragma once

#include <filesystem>

namespace vesmiro::platform::linux_backend {

// The XDG base directories (freedesktop.org XDG Base Directory, version 0.8): the environment
// variable when it holds an absolute path, otherwise the default under $HOME. Read on every call,
// so a test can give the program a private home.
[[nodiscard]] std::filesystem::path homeFolder();
[[nodiscard]] std::filesystem::path configHome();  // $XDG_CONFIG_HOME or ~/.config
[[nodiscard]] std::filesystem::path dataHome();    // $XDG_DATA_HOME or ~/.local/share
[[nodiscard]] std::filesystem::path cacheHome();   // $XDG_CACHE_HOME or ~/.cache

// The user's documents folder (xdg-user-dirs): XDG_DOCUMENTS_DIR from
// configHome()/user-dirs.dirs when it names "$HOME/…" or an absolute path, else ~/Documents.
[[nodiscard]] std::filesystem::path documentsFolder();

}  // namespace vesmiro::platform::linux_backend

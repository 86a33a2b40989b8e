#pragma once

#include "support/temporary_folder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vesmiro::testing {

// A private home for a program under test: a fresh temporary folder with its own config, data,
// cache and runtime folders, removed with everything in it when the object goes.
class TemporaryHome {
 public:
  TemporaryHome();

  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return folder_.path(); }
  [[nodiscard]] std::filesystem::path configHome() const { return root() / "config"; }
  [[nodiscard]] std::filesystem::path dataHome() const { return root() / "data"; }
  [[nodiscard]] std::filesystem::path cacheHome() const { return root() / "cache"; }
  [[nodiscard]] std::filesystem::path runtimeDir() const { return root() / "runtime"; }

  // The environment entries ("NAME=value") that point a program at this home.
  [[nodiscard]] std::vector<std::string> environment() const;

 private:
  TemporaryFolder folder_;
};

}  // namespace vesmiro::testing

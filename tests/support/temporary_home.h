#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesmiro::testing {

// A private home for a program under test: a fresh temporary folder with its own config, data,
// cache and runtime folders, removed with everything in it when the object goes.
class TemporaryHome {
 public:
  TemporaryHome();
  ~TemporaryHome();

  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] std::filesystem::path configHome() const { return root_ / "config"; }
  [[nodiscard]] std::filesystem::path dataHome() const { return root_ / "data"; }
  [[nodiscard]] std::filesystem::path cacheHome() const { return root_ / "cache"; }
  [[nodiscard]] std::filesystem::path runtimeDir() const { return root_ / "runtime"; }

  // The environment entries ("NAME=value") that point a program at this home.
  [[nodiscard]] std::vector<std::string> environment() const;

 private:
  std::filesystem::path root_;
};

}  // namespace vesmiro::testing

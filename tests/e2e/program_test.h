#pragma once

// Starts the real program under Xvfb with a private home and reads what it prints.

#include "support/loopback.h"
#include "support/process.h"
#include "support/temporary_folder.h"
#include "support/temporary_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vesmiro::testing {

inline std::string readWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

inline std::optional<nlohmann::json> readDefaults(const TemporaryHome& home) {
  auto parsed = nlohmann::json::parse(readWhole(home.configHome() / "vesmiro" / "defaults.json"),
                                      nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

class ProgramTest : public ::testing::Test {
 protected:
  void writeDefaults(const nlohmann::json& values) {
    std::filesystem::create_directories(home_.configHome() / "vesmiro");
    std::ofstream(home_.configHome() / "vesmiro" / "defaults.json") << values.dump();
  }

  // `arguments` follow the program's path.
  void startProgram(const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> command{"xvfb-run", "-a", VESMIRO_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // No session bus and no web root from the caller's environment: the program must neither
    // hand itself over to a Vesmiro the developer is running nor serve another folder.
    program_ = std::make_unique<ProcessGroup>(
        std::move(command), home_.environment(),
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS", "VESMIRO_WEB_ROOT", "DISPLAY",
                                 "WAYLAND_DISPLAY"},
        home_.root() / "program-output.txt");
  }

  // Waits until the program accepts on `port`; on failure says what the program printed.
  void expectServingOn(std::uint16_t port) {
    ASSERT_TRUE(waitUntil([&] { return acceptsConnections(port) || !program_->running(); }));
    ASSERT_TRUE(program_->running()) << "the program ended early:\n" << program_->output();
    ASSERT_TRUE(acceptsConnections(port)) << program_->output();
  }

  static std::string getRoot(std::uint16_t port) {
    return "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
           "\r\nConnection: close\r\n\r\n";
  }

  void TearDown() override {
    if (program_) {
      if (HasFailure()) std::cerr << "program output:\n" << program_->output();
      program_->stop();
    }
  }

  // Waits until the program ends by itself; answers its exit status.
  std::optional<int> waitForExit(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    if (!waitUntil([&] { return !program_->running(); }, timeout)) return std::nullopt;
    return program_->exitStatus();
  }

  // The texts of the diagnosis lines the program printed so far, in order.
  std::vector<std::string> diagnosisLines() const {
    std::vector<std::string> lines;
    std::istringstream output(program_->output());
    const std::string marker = "VESMIRO-DIAGNOSE ";
    for (std::string line; std::getline(output, line);)
      if (line.starts_with(marker)) lines.push_back(line.substr(marker.size()));
    return lines;
  }

  TemporaryHome home_;
  std::unique_ptr<ProcessGroup> program_;
};

}  // namespace vesmiro::testing

#include "app/read_only_location.h"

#include <gtest/gtest.h>

namespace vesmiro::app {
namespace {

// A bundle that reports a chosen location; the real volume flag comes from statvfs, which a
// test cannot point at a read-only or translocated volume without mounting one.
class PlacedBundle final : public platform::Bundle {
 public:
  PlacedBundle(std::filesystem::path program, std::optional<bool> readOnly)
      : program_(std::move(program)), readOnly_(readOnly) {}
  [[nodiscard]] std::filesystem::path webRoot() const override { return {}; }
  [[nodiscard]] std::optional<std::string> shortVersion() const override { return std::nullopt; }
  [[nodiscard]] const platform::ExternalHosts& externalHosts() const override { return hosts_; }
  [[nodiscard]] std::filesystem::path programPath() const override { return program_; }
  [[nodiscard]] std::optional<bool> programVolumeIsReadOnly() const override { return readOnly_; }

 private:
  std::filesystem::path program_;
  std::optional<bool> readOnly_;
  platform::ExternalHosts hosts_;
};

TEST(ReadOnlyLocation, TranslocationFirstThenTheVolumeFlag) {
  struct Case {
    const char* program;
    std::optional<bool> volumeReadOnly;
    bool expected;
  };
  const Case cases[] = {
      {"/private/var/folders/x/AppTranslocation/1234/d/Vesmiro", false, true},
      {"/private/var/folders/x/AppTranslocation/1234/d/Vesmiro", std::nullopt, true},
      {"/usr/bin/vesmiro", true, true},
      {"/usr/bin/vesmiro", false, false},
      {"/usr/bin/vesmiro", std::nullopt, false},
      // Only the folder name with both slashes marks a translocated copy.
      {"/opt/AppTranslocation-tools/vesmiro", false, false},
      {"", std::nullopt, false},
  };
  for (const auto& testCase : cases) {
    PlacedBundle bundle(testCase.program, testCase.volumeReadOnly);
    EXPECT_EQ(isRunningFromReadOnlyLocation(bundle), testCase.expected)
        << "program " << testCase.program << ", volume read-only "
        << (testCase.volumeReadOnly ? (*testCase.volumeReadOnly ? "yes" : "no") : "unknown");
  }
}

}  // namespace
}  // namespace vesmiro::app

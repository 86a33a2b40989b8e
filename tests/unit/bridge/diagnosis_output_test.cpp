#include "bridge/diagnosis_output.h"
#include "platform/testing/manual_main_queue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vesmiro::bridge {
namespace {

std::string contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  return text;
}

TEST(DiagnosisOutput, PrintsMarkedLinesAndEndsHalfASecondLaterOnlyWhenAsked) {
  for (bool exitAfterLine : {false, true}) {
    platform::testing::ManualMainQueue mainQueue;
    std::FILE* file = std::tmpfile();
    int quits = 0;
    DiagnosisOutput output(file, exitAfterLine, mainQueue, [&] { ++quits; });
    auto written = std::chrono::steady_clock::now();
    output.write("pruefung: ok");
    EXPECT_EQ(contents(file), "VESMIRO-DIAGNOSE pruefung: ok\n");
    mainQueue.runUntilIdle();
    EXPECT_EQ(quits, 0);
    mainQueue.runUntil([&] { return quits > 0; }, std::chrono::milliseconds(800));
    EXPECT_EQ(quits, exitAfterLine ? 1 : 0);
    if (exitAfterLine) {
      EXPECT_GE(std::chrono::steady_clock::now() - written, DiagnosisOutput::kExitDelay);
    }
    std::fclose(file);
  }
}

}  // namespace
}  // namespace vesmiro::bridge

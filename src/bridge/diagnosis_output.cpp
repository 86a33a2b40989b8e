#include "bridge/diagnosis_output.h"

#include <string>

namespace vesmiro::bridge {

DiagnosisOutput::DiagnosisOutput(std::FILE* output, bool exitAfterLine,
                                 platform::MainQueue& mainQueue, std::function<void()> quit)
    : output_(output),
      exitAfterLine_(exitAfterLine),
      mainQueue_(mainQueue),
      quit_(std::move(quit)) {}

void DiagnosisOutput::write(std::string_view line) {
  std::string text = "VESMIRO-DIAGNOSE ";
  text += line;
  text += '\n';
  // One write per line, flushed at once: a reader on a pipe must see whole lines even when the
  // process ends right after.
  std::fwrite(text.data(), 1, text.size(), output_);
  std::fflush(output_);
  if (exitAfterLine_) mainQueue_.asyncAfter(kExitDelay, quit_);
}

}  // namespace vesmiro::bridge

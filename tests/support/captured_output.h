#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesmiro::testing {

// A stream in memory for code that prints to a `FILE*`, so a test can read what was printed.
class CapturedOutput {
 public:
  CapturedOutput() : file_(::open_memstream(&text_, &size_)) {}
  ~CapturedOutput() {
    std::fclose(file_);
    std::free(text_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  [[nodiscard]] std::FILE* file() const { return file_; }
  [[nodiscard]] std::string text() {
    std::fflush(file_);
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace vesmiro::testing

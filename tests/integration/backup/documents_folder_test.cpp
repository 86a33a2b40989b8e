/*
 * Checks how documentsFolder finds the documents folder from the user-dirs.dirs file, and when it
 * falls back to Documents below the home folder. HOME and XDG_CONFIG_HOME point into a temporary
 * folder while the test runs, so the real user's settings play no part. Each case writes its own
 * file, or none, and compares the answer.
 */
#include "platform/linux/xdg_folders.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vesmiro::testing {
namespace {

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedVariable {
 public:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before the change, because setenv can invalidate what getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    // A variable that was not set before is removed again, which differs from setting it to empty.
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DocumentsFolder, ReadsTheUserDirsFileAndFallsBackToDocuments) {
  TemporaryFolder home;
  ScopedVariable homeVariable("HOME", home.path().string());
  ScopedVariable config("XDG_CONFIG_HOME", (home.path() / "config").string());
  const auto fallback = home.path() / "Documents";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no user-dirs.dirs
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"no file", std::nullopt, fallback},
      {"below home", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home.path() / "Dokumente"},
      {"absolute, with escapes", "# comment\nXDG_DOCUMENTS_DIR=\"/daten/mit \\\"quote\\\"\"\n",
       "/daten/mit \"quote\""},
      {"the last line wins",
       "XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOWNLOAD_DIR=\"$HOME/B\"\nXDG_DOCUMENTS_DIR=\"$HOME/"
       "C\"\n",
       home.path() / "C"},
      {"relative path ignored", "XDG_DOCUMENTS_DIR=\"Dokumente\"\n", fallback},
      {"other directories only", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", fallback},
      {"unterminated", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\n", fallback},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file, so that "no file" really means none; removing a missing
    // file is no error.
    std::filesystem::remove(home.path() / "config" / "user-dirs.dirs");
    if (c.file) home.write("config/user-dirs.dirs", *c.file);
    EXPECT_EQ(platform::linux_backend::documentsFolder(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vesmiro::testing

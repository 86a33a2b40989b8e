#pragma once

#include "platform/linux/web_view_webkit.h"
#include "platform/testing/recording_system_log.h"
#include "support/temporary_folder.h"

namespace vesmiro::testing {

// A WebKit environment of its own for one test: data and cache in a fresh folder, the web
// process extension from the build, and a log the test can read.
struct WebKitTestEnvironment {
  TemporaryFolder folder;
  platform::testing::RecordingSystemLog log;
  platform::linux_backend::WebKitEnvironment webKit{
      platform::linux_backend::WebKitFolders{.data = folder.path() / "data",
                                             .cache = folder.path() / "cache",
                                             .extension = VESMIRO_EXTENSION_DIR},
      log};
};

}  // namespace vesmiro::testing

#include "app/read_only_location.h"

namespace vesmiro::app {

bool isRunningFromReadOnlyLocation(const platform::Bundle& bundle) {
  if (bundle.programPath().string().find("/AppTranslocation/") != std::string::npos) return true;
  return bundle.programVolumeIsReadOnly().value_or(false);
}

}  // namespace vesmiro::app

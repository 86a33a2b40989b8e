#include "app/open_url_router.h"

namespace vesmiro::app {

bool OpenURLRouter::open(std::string_view url) const {
  if (shortcutLink_ && shortcutLink_(url)) return true;
  return scanLink_ && scanLink_(url);
}

}  // namespace vesmiro::app

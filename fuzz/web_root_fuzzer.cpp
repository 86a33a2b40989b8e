// Feeds arbitrary request paths to the rule that maps them into the web root. Whatever path
// comes, the file named must lie inside the root, hold no NUL byte and no "." or ".." step.
#include "server/static_content.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kRoot = "/srv/vesmiro/web";
  std::string_view path(reinterpret_cast<const char*>(data), size);
  auto file = vesmiro::server::static_rules::resolveInRoot(kRoot, path);
  if (!file) return 0;
  std::string_view named = *file;
  if (!named.starts_with(std::string(kRoot) + "/")) std::abort();
  if (named.find('\0') != std::string_view::npos) std::abort();
  std::string_view rest = named.substr(kRoot.size());
  for (std::string_view step : {"/../", "/./", "//"})
    if (rest.find(step) != std::string_view::npos) std::abort();
  if (rest.ends_with("/..") || rest.ends_with("/.")) std::abort();
  return 0;
}

#pragma once

#include "platform/bundle.h"

#include <string>

namespace vesmiro::server {

// The page's content-security policy, assembled from the external hosts the build names.
[[nodiscard]] std::string buildContentSecurityPolicy(const platform::ExternalHosts& hosts);

// The external hosts of this build (its CMake cache variables).
[[nodiscard]] const platform::ExternalHosts& buildExternalHosts();

// The policy of this build, assembled once; the same text on every answer.
[[nodiscard]] const std::string& contentSecurityPolicy();

}  // namespace vesmiro::server

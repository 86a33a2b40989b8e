#pragma once

#include "support/external_hosts.h"

#include <string>

namespace vesmiro::server {

// The page's content-security policy, assembled from the external hosts the build names.
[[nodiscard]] std::string buildContentSecurityPolicy(const support::ExternalHosts& hosts);

// The policy of this build, assembled once; the same text on every answer.
[[nodiscard]] const std::string& contentSecurityPolicy();

}  // namespace vesmiro::server

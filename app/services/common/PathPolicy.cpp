/*
 * Resolves a path and accepts it when it lies within the policy's roots or grants for the
 * requested access.
 */
#include "app/services/common/PathPolicy.h"

namespace tessiva::app::services {

PathPolicy PathPolicy::application() {
    PathPolicy policy;
    policy.roots = webui::allowedPathRoots(std::string("com.brakvel.safari.Brakvel"));
    return policy;
}

std::optional<std::string> PathPolicy::confine(const std::string& path, webui::PathAccess access) const {
    // Resolved before the check, so the roots are compared with the canonical path.
    auto resolved = webui::canonicalPath(path);
    if (!resolved) return std::nullopt;
    if (!webui::isPathConfined(*resolved, *grants, roots, access)) return std::nullopt;
    return resolved;
}

}  // namespace tessiva::app::services

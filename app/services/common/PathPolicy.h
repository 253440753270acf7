#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/webui/host/policy/PathGrants.h"

namespace tessiva::app::services {

// Where paths that pages send may lead: the user's grants and the readable roots.
struct PathPolicy {
    webui::PathGrantStore* grants = &webui::PathGrantStore::shared();
    std::vector<std::string> roots;

    // The roots of this application: the home folder and the group container.
    static PathPolicy application();
    // The same grants without the roots: only what the user picked.
    PathPolicy pickedOnly() const { return PathPolicy{grants, {}}; }

    // The resolved path to do the I/O on, or nothing when the path is relative, does
    // not resolve, or leads outside what `access` allows. Checking and using the same
    // resolved text keeps a link from leading the I/O elsewhere.
    std::optional<std::string> confine(const std::string& path, webui::PathAccess access) const;
};

}  // namespace tessiva::app::services

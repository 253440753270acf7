/*
 * Decides whether a custom list's address may be used: web addresses pass unchanged, local files
 * must pass the path policy, and other schemes are refused.
 */
#include "app/services/common/CustomListSource.h"

#include <algorithm>
#include <cctype>

namespace tessiva::app::services {
namespace {

// Lower-cased so that "HTTPS:" matches "https"; without a colon the result is empty, which the
// caller takes as a plain path.
std::string lowerScheme(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return {};
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

}  // namespace

std::optional<std::string> customListSource(const std::string& pathOrURL, const PathPolicy& paths) {
    const std::string scheme = lowerScheme(pathOrURL);
    if (scheme == "http" || scheme == "https") return pathOrURL;
    if (!scheme.empty() && scheme != "file") return std::nullopt;
    const auto local = webui::localPath(pathOrURL);
    if (!local) return std::nullopt;
    const auto resolved = paths.confine(*local, webui::PathAccess::read);
    if (!resolved) return std::nullopt;
    // Built from the resolved path, so the address names the very file that was checked.
    return webui::fileURL(*resolved);
}

}  // namespace tessiva::app::services

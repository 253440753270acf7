#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tessiva::webui {

// The pages' own URL scheme: "tessiva-webui://app/<file>" serves files of the WebUI
// folder only. A path is resolved canonically and must stay inside the folder, so
// "../" and links leading out are not found.
class WebUISchemeHandler {
public:
    static constexpr const char* kScheme = "tessiva-webui";
    static constexpr const char* kHost = "app";

    // Registers the scheme on the context once; later calls change the folder served.
    static void registerOn(WebKitWebContext* context, const std::filesystem::path& folder);
    static std::string entryURL(const std::string& fileName);

    // The file to serve for a request path, or nothing.
    static std::optional<std::filesystem::path> resolve(const std::filesystem::path& folder, const std::string& path);
};

}  // namespace tessiva::webui

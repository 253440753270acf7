#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shared/codesign/TeamKeyStore.h"

namespace tessiva::webui {

// Whether the bundle's web UI may be loaded into a web view.
class WebUIIntegrityVerifying {
public:
    virtual ~WebUIIntegrityVerifying() = default;
    virtual bool verifyWebUIBundle() const = 0;
};

// The team whose key must have sealed the web UI: the trusted public key of the team.
struct TeamRequirement {
    std::string teamId;
    std::shared_ptr<EVP_PKEY> key;
};

// Checks the bundle's web UI folder against its signed seal at every call (nothing is
// cached): a changed, added or removed file, a link, or a seal by another team fails.
class WebUIIntegrityVerifier final : public WebUIIntegrityVerifying {
public:
    // The seal lives beside the folder: "<bundle resources>/WebUI.seal".
    WebUIIntegrityVerifier(std::filesystem::path webUIFolder, std::optional<TeamRequirement> requirement);

    // The installed key of the product's team, or nothing (with its error line).
    static std::optional<TeamRequirement> makeTeamRequirement(const TeamKeyStore& keys, const std::string& teamId);

    static std::filesystem::path sealPathFor(const std::filesystem::path& webUIFolder);

    bool verifyWebUIBundle() const override;

private:
    std::filesystem::path folder_;
    std::optional<TeamRequirement> requirement_;
};

// Passes anything; for tests only.
class NoOpWebUIIntegrityVerifier final : public WebUIIntegrityVerifying {
public:
    bool verifyWebUIBundle() const override { return true; }
};

}  // namespace tessiva::webui

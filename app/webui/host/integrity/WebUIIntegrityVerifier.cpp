/*
 * Decides whether the web UI folder may be loaded by holding it against the seal file beside it.
 * Each check reads the seal, parses it, compares its team with the required one and only then
 * hands folder and key to verifyFolder. The first step that fails fixes the status, which is
 * logged, while the caller gets just false.
 */
#include "app/webui/host/integrity/WebUIIntegrityVerifier.h"

#include <fmt/format.h>

#include "app/webui/host/integrity/WebUIManifest.h"
#include "shared/files/PrivateFiles.h"
#include "shared/logger/Logger.h"

namespace tessiva::webui {

WebUIIntegrityVerifier::WebUIIntegrityVerifier(std::filesystem::path webUIFolder,
                                               std::optional<TeamRequirement> requirement)
    : folder_(std::move(webUIFolder)), requirement_(std::move(requirement)) {}

std::optional<TeamRequirement> WebUIIntegrityVerifier::makeTeamRequirement(const TeamKeyStore& keys,
                                                                           const std::string& teamId) {
    EvpKey key = keys.publicKey(teamId);
    if (!key) {
        LogError(fmt::format("Failed to build the designated requirement: status={}",
                             static_cast<int>(IntegrityStatus::unknownTeam)));
        return std::nullopt;
    }
    // release() gives up ownership, so the key is freed once, with the last copy of the
    // requirement.
    return TeamRequirement{teamId, std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free)};
}

std::filesystem::path WebUIIntegrityVerifier::sealPathFor(const std::filesystem::path& webUIFolder) {
    // "/r/WebUI" gives "/r/WebUI.seal", outside the folder, so the walk never counts the seal as
    // an added file. Pass no trailing slash: the filename would then be empty.
    return webUIFolder.parent_path() / (webUIFolder.filename().string() + ".seal");
}

bool WebUIIntegrityVerifier::verifyWebUIBundle() const {
    IntegrityResult result;
    files::Bytes text;
    std::optional<WebUIManifest> manifest;
    // A true result here means the read failed.
    if (files::readWholeFile(sealPathFor(folder_), text, 16u * 1024u * 1024u)) {
        result.status = IntegrityStatus::manifestUnreadable;
    } else if (!(manifest = WebUIManifest::parse(std::string(text.begin(), text.end())))) {
        result.status = IntegrityStatus::manifestMalformed;
    } else if (!requirement_ || manifest->teamId != requirement_->teamId) {
        // Without a requirement the check fails; it is not skipped.
        result.status = IntegrityStatus::unknownTeam;
    } else {
        result = verifyFolder(folder_, *manifest, requirement_->key.get());
    }
    if (result.status == IntegrityStatus::ok) return true;
    LogError(fmt::format("WebUI integrity check failed: status={} message={}", static_cast<int>(result.status),
                         integrityStatusText(result.status)));
    return false;
}

}  // namespace tessiva::webui

#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::webui {

// The seal of the bundle's web UI folder: every regular file with its path (relative,
// "/"-separated), permission bits and SHA-256, for one team, signed with the team's
// Ed25519 key. Symbolic links, devices and other non-regular entries cannot be sealed.
struct WebUIManifest {
    struct Entry {
        std::string path;
        unsigned mode = 0;
        std::string sha256Hex;
        bool operator==(const Entry&) const = default;
    };
    std::string teamId;
    std::vector<Entry> entries;  // sorted by path
    std::string signatureHex;

    // The text the signature covers: everything but the signature line.
    std::string signedText() const;
    std::string serialize() const;
    static std::optional<WebUIManifest> parse(const std::string& text);
};

// Why a folder does not match its seal. The numbers and texts are fixed: they are
// what the integrity log line reports.
enum class IntegrityStatus : int {
    ok = 0,
    manifestUnreadable = 1,
    manifestMalformed = 2,
    unknownTeam = 3,
    badSignature = 4,
    folderUnreadable = 5,
    notRegularFile = 6,
    fileAdded = 7,
    fileMissing = 8,
    fileModified = 9,
    modeChanged = 10,
};
const char* integrityStatusText(IntegrityStatus status);

struct IntegrityResult {
    IntegrityStatus status = IntegrityStatus::ok;
    std::string path;  // the entry concerned, when there is one
};

// Reads the folder (without following links) into a manifest for `teamId`, signed with
// `privateKey`. Gives an error text on failure, else the manifest.
struct SealOutcome {
    std::optional<WebUIManifest> manifest;
    std::string error;
};
SealOutcome sealFolder(const std::filesystem::path& folder, const std::string& teamId, EVP_PKEY* privateKey);

// Checks the signature of `manifest` with `teamKey` and the folder against it.
IntegrityResult verifyFolder(const std::filesystem::path& folder, const WebUIManifest& manifest, EVP_PKEY* teamKey);

}  // namespace tessiva::webui

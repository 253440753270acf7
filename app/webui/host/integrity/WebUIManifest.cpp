/*
 * Turns a folder into a signed text manifest and checks a folder against one. Sealing and
 * verifying share the same walk, which yields path, mode and hash per file or the first failure,
 * so both sides see a folder alike. The signature covers the text that signedText builds from the
 * fields; a parsed manifest is therefore written out again before its signature is checked, and
 * parse and signedText must agree on the format. parse checks form only, and verifyFolder does the
 * cryptographic part.
 */
#include "app/webui/host/integrity/WebUIManifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "shared/codesign/CodeSignature.h"
#include "shared/codesign/TeamKeyStore.h"

namespace tessiva::webui {
namespace {

constexpr std::string_view kHeader = "tessiva-webui-manifest 1";

bool isSealablePath(const std::string& path) {
    // The path is the last field of a line, so spaces in it are fine, but a line break would split
    // the entry in two.
    return !path.empty() && path.find_first_of("\n\r") == std::string::npos && path.front() != '/';
}

struct Walked {
    // Keyed by relative path, so iteration gives the ascending order that parse demands of the
    // entries.
    std::map<std::string, WebUIManifest::Entry> files;
    // Stays ok unless the walk stopped early; check it before using the files, which may then be
    // incomplete.
    IntegrityResult failure;
};

// Every entry under `folder`, links not followed. Files are opened with O_NOFOLLOW and
// checked on the open descriptor, so a file swapped for a link while walking fails.
Walked walk(const std::filesystem::path& folder) {
    Walked out;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::none, ec);
    if (ec) {
        out.failure = {IntegrityStatus::folderUnreadable, folder.string()};
        return out;
    }
    for (auto end = std::filesystem::recursive_directory_iterator(); it != end; it.increment(ec)) {
        if (ec) {
            out.failure = {IntegrityStatus::folderUnreadable, folder.string()};
            return out;
        }
        // Purely textual, so no link is resolved: "/r/WebUI/js/rpc.js" under "/r/WebUI" becomes
        // "js/rpc.js".
        const auto relative = it->path().lexically_relative(folder).generic_string();
        const auto type = it->symlink_status(ec).type();
        // A directory gets no entry of its own; the iterator descends into it and its name shows
        // up in the paths of its files.
        if (type == std::filesystem::file_type::directory) continue;
        if (type != std::filesystem::file_type::regular || !isSealablePath(relative)) {
            out.failure = {IntegrityStatus::notRegularFile, relative};
            return out;
        }
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            out.failure = {IntegrityStatus::notRegularFile, relative};
            return out;
        }
        // Mode and hash come from the same descriptor, so both describe one file even if the path
        // is replaced meanwhile.
        auto sha = sha256HexOfDescriptor(fd);
        ::close(fd);
        if (!sha) {
            out.failure = {IntegrityStatus::folderUnreadable, relative};
            return out;
        }
        // The mask drops the file type bits and keeps the permission, set-id and sticky bits:
        // 0100644 becomes 0644.
        out.files[relative] = {relative, static_cast<unsigned>(st.st_mode & 07777), *sha};
    }
    return out;
}

}  // namespace

const char* integrityStatusText(IntegrityStatus status) {
    switch (status) {
        case IntegrityStatus::ok: return "the web UI matches its seal";
        case IntegrityStatus::manifestUnreadable: return "the web UI seal cannot be read";
        case IntegrityStatus::manifestMalformed: return "the web UI seal is malformed";
        case IntegrityStatus::unknownTeam: return "no trusted key for the seal's team";
        case IntegrityStatus::badSignature: return "the seal's signature does not verify";
        case IntegrityStatus::folderUnreadable: return "the web UI folder cannot be read";
        case IntegrityStatus::notRegularFile: return "an entry of the web UI folder is not a regular file";
        case IntegrityStatus::fileAdded: return "a file not in the seal was added";
        case IntegrityStatus::fileMissing: return "a sealed file is missing";
        case IntegrityStatus::fileModified: return "a sealed file was modified";
        case IntegrityStatus::modeChanged: return "a sealed file's permissions changed";
    }
    return "unknown OSStatus";
}

std::string WebUIManifest::signedText() const {
    std::ostringstream out;
    out << kHeader << '\n' << "team " << teamId << '\n';
    // Modes are written in octal without a leading zero, as in "file 644 <hash> a.html". Any
    // change to this layout invalidates the signatures of existing seals.
    for (const auto& e : entries) out << "file " << std::oct << e.mode << std::dec << ' ' << e.sha256Hex << ' ' << e.path << '\n';
    return out.str();
}

std::string WebUIManifest::serialize() const { return signedText() + "signature " + signatureHex + "\n"; }

std::optional<WebUIManifest> WebUIManifest::parse(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return std::nullopt;
    WebUIManifest m;
    if (!std::getline(in, line) || line.rfind("team ", 0) != 0) return std::nullopt;
    m.teamId = line.substr(5);
    if (!TeamKeyStore::isValidTeamId(m.teamId)) return std::nullopt;
    bool signed_ = false;
    while (std::getline(in, line)) {
        // Tested before the kind of line is looked at, so a second signature line is refused too.
        if (signed_) return std::nullopt;  // nothing may follow the signature
        if (line.rfind("signature ", 0) == 0) {
            m.signatureHex = line.substr(10);
            signed_ = true;
            continue;
        }
        if (line.rfind("file ", 0) != 0) return std::nullopt;
        std::istringstream fields(line.substr(5));
        std::string mode, sha;
        // Five octal digits at most keep the stoul below from throwing or overflowing.
        if (!(fields >> mode >> sha) || sha.size() != 64 || mode.find_first_not_of("01234567") != std::string::npos ||
            mode.size() > 5)
            return std::nullopt;
        // The path is cut out by position because >> would stop at its first space. For "file 644
        // <hash> a.html" it starts at 5 + 3 + 1 + 64 + 1 = 74.
        const std::size_t pathStart = 5 + mode.size() + 1 + sha.size() + 1;
        // The stream skips any run of blanks, which would shift that position, so the mode must
        // directly follow "file " and have a space after it. A line ending at or before the path's
        // start has no path.
        if (line.size() <= pathStart || line.compare(5, mode.size() + 1, mode + " ") != 0) return std::nullopt;
        std::string path = line.substr(pathStart);
        if (!isSealablePath(path)) return std::nullopt;
        // Strictly ascending order also rules out duplicate paths.
        if (!m.entries.empty() && !(m.entries.back().path < path)) return std::nullopt;
        m.entries.push_back({path, static_cast<unsigned>(std::stoul(mode, nullptr, 8)), sha});
    }
    // getline accepts a last line without a newline, so the final newline is tested on the text
    // itself; a seal cut off there is refused.
    if (!signed_ || !in.eof() || text.empty() || text.back() != '\n') return std::nullopt;
    return m;
}

SealOutcome sealFolder(const std::filesystem::path& folder, const std::string& teamId, EVP_PKEY* privateKey) {
    if (!TeamKeyStore::isValidTeamId(teamId)) return {std::nullopt, "invalid team identifier '" + teamId + "'"};
    Walked walked = walk(folder);
    if (walked.failure.status != IntegrityStatus::ok)
        return {std::nullopt, std::string(integrityStatusText(walked.failure.status)) + ": " + walked.failure.path};
    WebUIManifest m;
    m.teamId = teamId;
    for (auto& [path, entry] : walked.files) m.entries.push_back(entry);
    // Can be signed before signatureHex is set, since signedText leaves that field out.
    auto signature = signTextHex(m.signedText(), privateKey);
    if (!signature) return {std::nullopt, "signing failed"};
    m.signatureHex = *signature;
    return {std::move(m), {}};
}

IntegrityResult verifyFolder(const std::filesystem::path& folder, const WebUIManifest& manifest, EVP_PKEY* teamKey) {
    if (!teamKey) return {IntegrityStatus::unknownTeam, {}};
    // The signature comes first: until it verifies, the entries are not compared with anything.
    if (!verifyTextHex(manifest.signedText(), manifest.signatureHex, teamKey)) return {IntegrityStatus::badSignature, {}};
    Walked walked = walk(folder);
    if (walked.failure.status != IntegrityStatus::ok) return walked.failure;
    for (const auto& sealed : manifest.entries) {
        auto found = walked.files.find(sealed.path);
        if (found == walked.files.end()) return {IntegrityStatus::fileMissing, sealed.path};
        if (found->second.sha256Hex != sealed.sha256Hex) return {IntegrityStatus::fileModified, sealed.path};
        if (found->second.mode != sealed.mode) return {IntegrityStatus::modeChanged, sealed.path};
        // Matched files are taken out, so whatever remains after the loop has no entry in the
        // seal. A renamed file is reported as missing under its old name, because the loop returns
        // before the leftovers are looked at.
        walked.files.erase(found);
    }
    if (!walked.files.empty()) return {IntegrityStatus::fileAdded, walked.files.begin()->first};
    return {};
}

}  // namespace tessiva::webui

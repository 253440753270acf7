#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <charconv>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "shared/archive/SystemUtil.h"
#include "shared/logger/Logger.h"

namespace tessiva::SystemUtil {
namespace {

namespace fs = std::filesystem;

constexpr char kZip[] = "/usr/bin/zip";
constexpr char kUnzip[] = "/usr/bin/unzip";
constexpr char kPrlimit[] = "/usr/bin/prlimit";

std::string outputText(const std::optional<Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The entry lines of a listing: those that begin with a Unix mode string.
std::vector<std::string> entryLines(const std::string& listing) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < listing.size()) {
        auto end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(start, end - start);
        start = end + 1;
        if (line.size() < 10 || line.find(' ') != 10) continue;
        if (line.find_first_not_of("-rwxstSTlbcpdDa", 1) < 10) continue;
        lines.push_back(std::move(line));
    }
    return lines;
}

// The first entry of the listing that is neither a regular file nor a folder (links,
// devices, pipes, sockets), or nothing.
std::optional<std::string> linkOrSpecialEntry(const std::string& listing) {
    for (const auto& line : entryLines(listing)) {
        if (line[0] != '-' && line[0] != 'd') return line;
    }
    return std::nullopt;
}

// The first encrypted entry of the listing, or nothing: its text/binary flag (the
// fifth field) is upper-case. Such an entry would make the tool ask for a password.
std::optional<std::string> encryptedEntry(const std::string& listing) {
    for (const auto& line : entryLines(listing)) {
        std::istringstream fields(line);
        std::string mode, version, system, size, flags;
        if (!(fields >> mode >> version >> system >> size >> flags) || flags.empty()) continue;
        if (flags[0] == 'T' || flags[0] == 'B') return line;
    }
    return std::nullopt;
}

// The first entry whose name leaves the folder it is unpacked into ("../x", "/x"), or
// nothing. The tool would strip such a name and unpack the entry as another one.
std::optional<std::string> strayEntry(const std::string& listing) {
    for (const auto& line : entryLines(listing)) {
        std::istringstream fields(line);
        std::string mode, version, system, size, flags, method, date, time, name;
        fields >> mode >> version >> system >> size >> flags >> method >> date >> time;
        std::getline(fields >> std::ws, name);
        if (!name.empty() && name[0] == '/') return name;
        for (const auto& part : fs::path(name))
            if (part == "..") return name;
    }
    return std::nullopt;
}

// The first entry name the listing holds twice (after "./" and doubled slashes are
// folded), or nothing. The tool would unpack both to one file and keep the last.
std::optional<std::string> duplicateEntry(const std::string& listing) {
    std::set<std::string> seen;
    for (const auto& line : entryLines(listing)) {
        std::istringstream fields(line);
        std::string mode, version, system, size, flags, method, date, time, name;
        fields >> mode >> version >> system >> size >> flags >> method >> date >> time;
        std::getline(fields >> std::ws, name);
        std::string folded = fs::path(name).lexically_normal().string();
        while (folded.size() > 1 && folded.back() == '/') folded.pop_back();
        if (!seen.insert(folded).second) return name;
    }
    return std::nullopt;
}

// What the unzip tool's failing status says about the archive, in words.
std::optional<std::string> unzipFailure(int code) {
    switch (code) {
        case 2:
        case 3: return "it is damaged: the tool found errors in its zip structure";
        case 9: return "it is cut short or is not a zip archive: its table of entries is missing";
        case 50: return "the disk is full";
        case 51: return "it is cut short: it ends inside an entry";
        case 81: return "it uses a compression method the tool does not support";
        default: return std::nullopt;
    }
}

// An entry name as it may appear in the log: short and on one line.
std::string shownName(std::string name) {
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    if (name.size() > 120) name = name.substr(0, 120) + "...";
    return name;
}

// Why the listing exceeds `limits`, or nothing. A line the listing cannot be read
// from counts as too large.
std::optional<std::string> beyondLimits(const std::string& listing, const UnpackLimits& limits) {
    const auto lines = entryLines(listing);
    if (lines.size() > limits.maxEntries)
        return fmt::format("it holds {} entries, more than {}", lines.size(), limits.maxEntries);
    std::uint64_t total = 0;
    for (const auto& line : lines) {
        std::istringstream fields(line);
        std::string mode, version, system, size, flags, method, date, time, name;
        fields >> mode >> version >> system >> size >> flags >> method >> date >> time;
        std::getline(fields >> std::ws, name);
        std::uint64_t bytes = 0;
        const auto parsed = std::from_chars(size.data(), size.data() + size.size(), bytes);
        if (size.empty() || parsed.ec != std::errc() || parsed.ptr != size.data() + size.size())
            return fmt::format("the size of entry \"{}\" cannot be read", shownName(name));
        if (bytes > limits.maxEntryBytes)
            return fmt::format("entry \"{}\" unpacks to {} bytes, more than {}", shownName(name), bytes,
                               limits.maxEntryBytes);
        total += bytes;
        if (total > limits.maxTotalBytes)
            return fmt::format("its entries unpack to more than {} bytes", limits.maxTotalBytes);
    }
    return std::nullopt;
}

// The first object under `root` that is not a regular file or a folder.
std::optional<fs::path> findLinkOrSpecial(const fs::path& root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        if (ec) return it->path();
        if (type != fs::file_type::regular && type != fs::file_type::directory) return it->path();
    }
    if (ec) return root;
    return std::nullopt;
}

// Moves the checked tree into place: folders are merged, files replace what is there
// (a link planted at the target is replaced, never followed).
std::error_code mergeInto(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / it->path().filename();
        const auto targetType = fs::symlink_status(target, ec).type();
        ec.clear();
        if (it->is_directory() && targetType == fs::file_type::directory) {
            if (auto inner = mergeInto(it->path(), target)) return inner;
            continue;
        }
        const bool sameKind = (targetType == fs::file_type::regular && !it->is_directory()) ||
                              targetType == fs::file_type::not_found;
        if (!sameKind) {
            fs::remove_all(target, ec);
            if (ec) return ec;
        }
        fs::rename(it->path(), target, ec);
        if (ec) return ec;
    }
    return ec;
}

}  // namespace

static std::optional<bool> uncompressWithin(const fs::path& archive, const fs::path& targetFolder,
                                            const std::optional<UnpackLimits>& limits);

std::optional<fs::path> compressFolder(const fs::path& folder, const std::string& ext, bool onlyContents) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        LogError(fmt::format("Input URL \"{}\" must be a directory", folder.string()));
        return std::nullopt;
    }
    const fs::path clean = folder.lexically_normal().string().back() == '/'
                               ? folder.lexically_normal().parent_path()
                               : folder.lexically_normal();
    const std::string name = clean.filename().string();
    if (ext.empty() || ext.find('/') != std::string::npos || name.empty() || name == "." || name == "..") {
        LogError(fmt::format("Can't add \"{}\" extension to: {}", ext, folder.string()));
        return std::nullopt;
    }
    const std::string archiveName = name + "." + ext;
    const fs::path parent = clean.parent_path().empty() ? fs::path(".") : clean.parent_path();
    const fs::path archive = parent / archiveName;
    // Every name is given as "./name", so a name that begins with "-" is never an option.
    const auto result =
        onlyContents ? cliUtil(kZip, {"-r", "-X", "../" + archiveName, "."}, clean.string(), true)
                     : cliUtil(kZip, {"-r", "-X", "./" + archiveName, "./" + name}, parent.string(), true);
    // Named copies, not structured bindings: the log macros capture them in a lambda.
    const auto code = std::get<0>(result);
    const auto& output = std::get<1>(result);
    if (code != 0) {
        LogError(fmt::format("Zipping util failed with code: {}\nOutput:\n{}", code, outputText(output)));
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        LogError(fmt::format("Zipping util made no archive at {}\nOutput:\n{}", archive.string(), outputText(output)));
        return std::nullopt;
    }
    return archive;
}

std::optional<bool> uncompress(const fs::path& archive, const fs::path& targetFolder) {
    return uncompressWithin(archive, targetFolder, std::nullopt);
}

std::optional<bool> uncompress(const fs::path& archive, const fs::path& targetFolder, const UnpackLimits& limits) {
    return uncompressWithin(archive, targetFolder, limits);
}

static std::optional<bool> uncompressWithin(const fs::path& archive, const fs::path& targetFolder,
                                            const std::optional<UnpackLimits>& limits) {
    auto failed = [&archive](int code, const std::optional<Bytes>& output) -> std::optional<bool> {
        if (const auto reason = unzipFailure(code))
            LogError(fmt::format("Archive {} refused: {} (unzip status {})", archive.string(), *reason, code));
        LogError(fmt::format("Archive uncompressing result: {}. Output: {}", code,
                             output && !output->empty() ? outputText(output) : std::string("EMPTY")));
        return std::nullopt;
    };
    // Refuse links and special files before anything is written.
    const auto listing = cliUtil(kUnzip, {"-Z", archive.string()}, targetFolder.string(), true);
    // A well-formed archive without entries is only a warning (1) to the tool: nothing to unpack.
    if (listing.first == 1 && outputText(listing.second).find("number of entries: 0\n") != std::string::npos) {
        LogInfo(fmt::format("Archive {} is empty", archive.string()));
        return true;
    }
    if (listing.first != 0) return failed(listing.first, listing.second);
    if (const auto entry = linkOrSpecialEntry(outputText(listing.second))) {
        LogError(fmt::format("Archive {} refused: it holds a link or special file: {}", archive.string(), *entry));
        return std::nullopt;
    }
    if (const auto entry = strayEntry(outputText(listing.second))) {
        LogError(fmt::format("Archive {} refused: its entry \"{}\" leaves the folder it is unpacked into",
                             archive.string(), shownName(*entry)));
        return std::nullopt;
    }
    if (const auto entry = duplicateEntry(outputText(listing.second))) {
        LogError(fmt::format("Archive {} refused: it holds the entry \"{}\" twice", archive.string(),
                             shownName(*entry)));
        return std::nullopt;
    }
    if (const auto entry = encryptedEntry(outputText(listing.second))) {
        LogError(fmt::format("Archive {} refused: it holds an encrypted entry: {}", archive.string(), *entry));
        return std::nullopt;
    }
    if (limits) {
        if (const auto reason = beyondLimits(outputText(listing.second), *limits)) {
            LogError(fmt::format("Archive {} refused: {}", archive.string(), *reason));
            return std::nullopt;
        }
    }

    std::string pattern = (targetFolder / ".unzip-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        LogError(fmt::format("Cannot create a private folder in {}: {}", targetFolder.string(),
                             std::generic_category().message(errno)));
        return std::nullopt;
    }
    const fs::path fresh = pattern;
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{fresh};

    // A password on the command line keeps the tool from ever asking on the terminal:
    // an encrypted entry the listing did not show fails instead.
    std::vector<std::string> unzipArguments{"-o", "-P", "no-password", archive.string(), "-d", fresh.string()};
    std::string tool = kUnzip;
    if (limits) {
        // The listing's sizes are the archive's word; the file-size limit holds whatever
        // the data really inflates to (the tool is stopped by SIGXFSZ).
        unzipArguments.insert(unzipArguments.begin(), {fmt::format("--fsize={}", limits->maxEntryBytes), "--", kUnzip});
        tool = kPrlimit;
    }
    const auto [code, output] = cliUtil(tool, unzipArguments, fresh.string(), true);
    // 1 is a warning with everything extracted, such as "../" or a leading "/" stripped
    // from a name: the entry ends inside the private folder, which is checked below.
    if (code != 0 && code != 1) return failed(code, output);
    if (const auto bad = findLinkOrSpecial(fresh)) {
        LogError(fmt::format("Archive {} refused: it holds a link or special file: {}", archive.string(),
                             bad->lexically_relative(fresh).string()));
        return std::nullopt;
    }
    if (const auto ec = mergeInto(fresh, targetFolder)) {
        LogError(fmt::format("Cannot move the unpacked archive into {}: {}", targetFolder.string(), ec.message()));
        return std::nullopt;
    }
    LogInfo(fmt::format("Archive uncompressed into: {}", targetFolder.string()));
    return true;
}

}  // namespace tessiva::SystemUtil

#include "flm/library/FilterListLoader.h"

#include "flm/library/Error.h"
#include "flm/library/LocalFile.h"
#include "flm/library/Url.h"

namespace tessiva::flm::library {

namespace {
constexpr int kMaxIncludeDepth = 5;
constexpr int kMaxIncludedFiles = 50;

// How an include of the list at `root` is read. The URL's folder says little of a local
// file: percent-escapes and links are judged on the file actually opened, against the
// list's real folder.
DownloadOptions includeOptions(const std::string& root, const DownloadOptions& options) {
    if (!isFileUrl(root) || !options.confineToFolder.empty()) return options;
    const auto path = localPathOf(root);
    if (!path) throw errors::parser("Include of a list that names no local file refused: " + root);
    DownloadOptions confined = options;
    confined.confineToFolder = canonicalFolderOf(*path);
    return confined;
}
}  // namespace

LoadedFilterList FilterListLoader::load(const std::string& url, const DownloadOptions& options) {
    return fromBody(downloader_.fetch(url, options), url, options);
}

LoadedFilterList FilterListLoader::fromBody(std::string body, const std::string& url, const DownloadOptions& options) {
    checkLooksLikeFilter(body);
    LoadedFilterList list;
    int fetched = 0;
    std::set<std::string> visiting{url};
    list.lines = expand(body, url, url, options, 0, fetched, visiting);
    list.header = parseHeader(list.lines);
    list.rulesCount = countRules(list.lines);
    list.body = std::move(body);
    return list;
}

std::vector<std::string> FilterListLoader::expand(const std::string& body, const std::string& url,
                                                  const std::string& root, const DownloadOptions& options, int depth,
                                                  int& fetched, std::set<std::string>& visiting) {
    auto resolver = [&](const std::string& target) -> std::vector<std::string> {
        const auto resolved = url.empty() ? std::nullopt : resolveUrl(url, target);
        if (!resolved || !isSameOrigin(root, *resolved))
            throw errors::parser("Include of another origin refused: " + target);
        if (depth + 1 > kMaxIncludeDepth) throw errors::parser("Includes nest too deep: " + *resolved);
        if (visiting.count(*resolved)) throw errors::parser("Include cycle: " + *resolved);
        if (++fetched > kMaxIncludedFiles) throw errors::parser("Too many included files");
        const DownloadOptions confined = includeOptions(root, options);
        std::string included;
        try {
            included = downloader_.fetch(*resolved, confined);
        } catch (const AddressRefused&) {
            // The list's own rules still count; the line stays to show what was not fetched.
            return {"!#include " + target};
        }
        if (included.find('\0') != std::string::npos) throw errors::notAFilter("Included file is binary: " + *resolved);
        visiting.insert(*resolved);
        auto lines = expand(included, *resolved, root, confined, depth + 1, fetched, visiting);
        visiting.erase(*resolved);
        return lines;
    };
    return preprocess(body, trueNames_, resolver).lines;
}

}  // namespace tessiva::flm::library

#include "flm/library/FilterListLoader.h"

#include <algorithm>
#include <chrono>

#include "flm/library/Error.h"
#include "flm/library/LocalFile.h"
#include "flm/library/Url.h"

namespace tessiva::flm::library {

namespace {
constexpr int kMaxIncludeDepth = 5;
constexpr int kMaxIncludedFiles = 50;

// How an include of the list at `root` is read. The URL's folder says little of a local
// file: percent-escapes and links are judged on the file actually opened, against the
// list's real folder. The address the user chose is the list's alone: an include is held
// to what the list's includes and redirects may reach.
DownloadOptions includeOptions(const std::string& root, const DownloadOptions& options) {
    DownloadOptions confined = options;
    confined.ownAddress.reset();
    if (!isFileUrl(root) || !options.confineToFolder.empty()) return confined;
    const auto path = localPathOf(root);
    if (!path) throw errors::parser("Include of a list that names no local file refused: " + root);
    confined.confineToFolder = canonicalFolderOf(*path);
    return confined;
}
}  // namespace

LoadedFilterList FilterListLoader::load(const std::string& url, const DownloadOptions& options,
                                        const IncludeCopies& previous) {
    deadline_ = std::chrono::steady_clock::now() + options.timeout;
    return expandBody(downloader_.fetch(url, options), url, options, previous);
}

LoadedFilterList FilterListLoader::fromBody(std::string body, const std::string& url, const DownloadOptions& options) {
    deadline_ = std::chrono::steady_clock::now() + options.timeout;
    return expandBody(std::move(body), url, options, {});
}

LoadedFilterList FilterListLoader::expandBody(std::string body, const std::string& url, const DownloadOptions& options,
                                              const IncludeCopies& previous) {
    checkLooksLikeFilter(body);
    LoadedFilterList list;
    previous_ = &previous;
    loading_ = &list;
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
    std::string resolvedTarget;
    // The lines of an included document, its own includes expanded.
    const auto expandIncluded = [&](const std::string& included, const std::string& resolved,
                                    const DownloadOptions& confined) {
        visiting.insert(resolved);
        std::vector<std::string> lines;
        try {
            lines = expand(included, resolved, root, confined, depth + 1, fetched, visiting);
        } catch (...) {
            visiting.erase(resolved);
            throw;
        }
        visiting.erase(resolved);
        return lines;
    };
    const auto fetchInclude = [&](const std::string& target) {
        const auto resolved = url.empty() ? std::nullopt : resolveUrl(url, target);
        if (resolved) resolvedTarget = *resolved;
        if (!resolved || !isSameOrigin(root, *resolved))
            throw errors::parser("Include of another origin refused: " + target);
        if (depth + 1 > kMaxIncludeDepth) throw errors::parser("Includes nest too deep: " + *resolved);
        if (visiting.count(*resolved)) throw errors::parser("Include cycle: " + *resolved);
        if (++fetched > kMaxIncludedFiles) throw errors::parser("Too many included files");
        DownloadOptions confined = includeOptions(root, options);
        std::string included;
        try {
            // The list and its includes share one time-out, or every include that hangs
            // would hold the list as long again.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw errors::timedOut("No time left for the include " + *resolved);
            confined.timeout = std::min(confined.timeout, left);
            included = downloader_.fetch(*resolved, confined);
            if (included.find('\0') != std::string::npos) throw errors::notAFilter("Included file is binary: " + *resolved);
        } catch (const FlmError& e) {
            // What worked before keeps working: the copy of the include's last download.
            const auto copy = previous_->find(*resolved);
            if (copy == previous_->end()) throw;
            loading_->includeFailures.push_back({target, *resolved, e.record().message(), true});
            included = copy->second;
        }
        loading_->includes[*resolved] = included;
        return expandIncluded(included, *resolved, confined);
    };
    auto resolver = [&](const std::string& target) -> std::vector<std::string> {
        resolvedTarget.clear();
        try {
            return fetchInclude(target);
        } catch (const FlmError& e) {
            // Whatever kept the include out (its address, its answer, a time-out), the list's
            // own rules still count; the line stays to show what was not fetched.
            loading_->includeFailures.push_back(
                {target, resolvedTarget.empty() ? target : resolvedTarget, e.record().message(), false});
            return {"!#include " + target};
        }
    };
    return preprocess(body, trueNames_, resolver).lines;
}

}  // namespace tessiva::flm::library

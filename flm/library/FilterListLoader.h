#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "flm/library/Downloader.h"
#include "flm/library/FilterText.h"

namespace tessiva::flm::library {

// An include that could not be fetched.
struct IncludeFailure {
    std::string target;  // as the list writes it
    std::string url;     // resolved, when it could be
    std::string message;
    bool keptPreviousCopy = false;
};

struct LoadedFilterList {
    std::string body;  // the document as downloaded
    std::vector<std::string> lines;  // rule lines after includes and conditions
    FilterHeader header;
    int32_t rulesCount = 0;
    // The included documents by resolved URL, as fetched (or kept from before).
    std::map<std::string, std::string> includes;
    std::vector<IncludeFailure> includeFailures;
};

// The includes' documents of a list's last download, by resolved URL.
using IncludeCopies = std::map<std::string, std::string>;

// Downloads a list and makes its rule lines: includes of relative files of the
// same origin are fetched and spliced in (at most 5 levels, 50 files; those of a
// local list only from regular files in its real folder without other hard links), "!#if"
// blocks are evaluated against `trueNames`. An include that cannot be fetched for any
// reason (another origin, an address the list may not reach, an error answer, a time-out,
// binary content, too deep) stays as its line, unfetched, and the rest of the list is
// kept; one that was fetched before and now fails to download is taken from `previous`
// instead. Either way it is named in `includeFailures`. The list and its includes share
// the options' one time-out. Throws FlmError when the list itself cannot be had; nothing
// is returned half-done.
class FilterListLoader {
public:
    FilterListLoader(Downloader& downloader, std::set<std::string> trueNames)
        : downloader_(downloader), trueNames_(std::move(trueNames)) {}

    LoadedFilterList load(const std::string& url, const DownloadOptions& options, const IncludeCopies& previous = {});
    // The same for a body the caller already has; includes resolve against `url`.
    LoadedFilterList fromBody(std::string body, const std::string& url, const DownloadOptions& options);

private:
    LoadedFilterList expandBody(std::string body, const std::string& url, const DownloadOptions& options,
                                const IncludeCopies& previous);
    std::vector<std::string> expand(const std::string& body, const std::string& url, const std::string& root,
                                    const DownloadOptions& options, int depth, int& fetched,
                                    std::set<std::string>& visiting);

    Downloader& downloader_;
    std::set<std::string> trueNames_;
    // Of the list being loaded.
    std::chrono::steady_clock::time_point deadline_;
    const IncludeCopies* previous_ = nullptr;
    LoadedFilterList* loading_ = nullptr;
};

}  // namespace tessiva::flm::library

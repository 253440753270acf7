/*
 * Locates the filter lists that come with an installed browser extension and reads them as lines.
 * The asset folder is found first and the known relative paths are then tested under it, so
 * without the package the result is empty, and a single absent list is simply left out.
 */
#include "converter/corpus/FilterListFiles.h"

#include <fstream>
#include <system_error>

namespace tessiva::converter::corpus {

namespace fs = std::filesystem;

std::optional<fs::path> packagedAssetsFolder() {
    std::error_code ec;
    const fs::path root = "/usr/share/mozilla/extensions";
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // The folder level in between is scanned rather than named; the first entry that holds the
        // assets wins.
        const fs::path assets = it->path() / "uBlock0@raymondhill.net" / "assets";
        if (fs::is_directory(assets, ec)) return assets;
    }
    return std::nullopt;
}

std::vector<FilterListFile> packagedFilterLists() {
    std::vector<FilterListFile> lists;
    const auto assets = packagedAssetsFolder();
    if (!assets) return lists;
    const std::pair<const char*, const char*> known[] = {
        {"EasyList", "thirdparties/easylist/easylist.txt"},
        {"EasyPrivacy", "thirdparties/easylist/easyprivacy.txt"},
        {"uBO filters", "ublock/filters.min.txt"},
        {"uBO privacy", "ublock/privacy.min.txt"},
        {"uBO badware", "ublock/badware.min.txt"},
        {"uBO unbreak", "ublock/unbreak.min.txt"},
        {"uBO quick fixes", "ublock/quick-fixes.min.txt"},
        {"URLhaus", "thirdparties/urlhaus-filter/urlhaus-filter-online.txt"},
    };
    std::error_code ec;
    for (const auto& [name, relative] : known) {
        const fs::path path = *assets / relative;
        if (fs::is_regular_file(path, ec)) lists.push_back({name, path});
    }
    return lists;
}

std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    // A file that cannot be opened gives no lines, just like an empty one.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(std::move(line));
    return lines;
}

}  // namespace tessiva::converter::corpus

/*
 * Builds the name-sorted list of third-party components from fixed entries plus those in a
 * property list in the app bundle. The path is passed down to a reader that parses the file,
 * checks its whole shape and only then copies entries out. A file that is missing, empty or of the
 * wrong shape leaves just the fixed entries. The finished list is built once and shared by
 * reference.
 */
#include "app/services/about/ThirdPartyDependencies.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "converter/ContentBlockerConverter.h"
#include "platform/bundle/Bundle.h"
#include "shared/logger/Logger.h"

namespace tessiva::app::services {

namespace {

using PlistPtr = std::unique_ptr<void, decltype(&plist_free)>;

// A null node, as a lookup of an absent key gives, and a node that isn't text both yield nullopt.
// The library hands out an allocated copy of the text, which is why it is freed here.
std::optional<std::string> stringValue(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* raw = nullptr;
    plist_get_string_val(node, &raw);
    if (!raw) return std::nullopt;
    std::string value(raw);
    free(raw);
    return value;
}

// Every inner dictionary must hold only text for the list to count.
bool isDictionaryOfTexts(plist_t root) {
    if (plist_get_node_type(root) != PLIST_DICT) return false;
    plist_dict_iter outer = nullptr;
    plist_dict_new_iter(root, &outer);
    bool ok = true;
    for (;;) {
        char* key = nullptr;
        plist_t inner = nullptr;
        plist_dict_next_item(root, outer, &key, &inner);
        // The key is a copy that the caller must free, but the item still belongs to the tree and
        // must not be freed. A null item marks the end, so an empty root dictionary passes.
        if (key) free(key);
        if (!inner) break;
        if (plist_get_node_type(inner) != PLIST_DICT) {
            ok = false;
            break;
        }
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(inner, &it);
        for (;;) {
            char* innerKey = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(inner, it, &innerKey, &value);
            if (innerKey) free(innerKey);
            if (!value) break;
            if (plist_get_node_type(value) != PLIST_STRING) ok = false;
        }
        free(it);
        // Breaking out instead of returning lets the outer iterator be freed below.
        if (!ok) break;
    }
    free(outer);
    return ok;
}

// One non-text value rejects the whole file: if entry A is fine and B holds a number, neither is
// added. An entry of texts that lacks "Name" or "Version" is skipped on its own.
void appendBundleEntries(const std::filesystem::path& file, std::vector<ThirdPartyDependency>& list) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return;
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    if (!parsed) {
        LogError("Can't read ThirdPartyDependencies plist: the data is not a property list");
        return;
    }
    // Owns the tree from here on, so each later return frees it; the nodes read below are borrowed
    // from it.
    PlistPtr root(parsed, &plist_free);
    if (!isDictionaryOfTexts(parsed)) return;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(parsed, &it);
    for (;;) {
        char* key = nullptr;
        plist_t inner = nullptr;
        plist_dict_next_item(parsed, it, &key, &inner);
        if (key) free(key);
        if (!inner) break;
        auto name = stringValue(plist_dict_get_item(inner, "Name"));
        auto version = stringValue(plist_dict_get_item(inner, "Version"));
        if (name && version) list.push_back({std::move(*name), std::move(*version)});
    }
    free(it);
}

}  // namespace

std::vector<ThirdPartyDependency> buildThirdPartyDependencies(const std::optional<std::filesystem::path>& resource) {
    namespace version = converter::ContentBlockerConverterVersion;
    // This build links no software-update framework and no XML coder, so neither is listed.
    std::vector<ThirdPartyDependency> list = {
        {"Brakvel Extra", "1.1.38"},
        {"BrakvelFLM", "2.3.5"},
        {"@brakvel/stylemend", std::string(version::extendedCSS)},
        {"@brakvel/snipkit", std::string(version::scriptlets)},
        {"Velcrane and @brakvel/pagebridge", std::string(version::library)},
    };
    if (resource) appendBundleEntries(*resource, list);
    // Names compare by character code, so "@" sorts before "B", and upper case before lower.
    // Duplicates are kept, and for equal names the stable sort leaves a fixed entry ahead of one
    // from the file.
    std::stable_sort(list.begin(), list.end(),
                     [](const ThirdPartyDependency& a, const ThirdPartyDependency& b) { return a.name < b.name; });
    return list;
}

const std::vector<ThirdPartyDependency>& thirdPartyDependencies() {
    // Initialised on the first call, even if threads race for it; later changes to the file are
    // not picked up.
    static const std::vector<ThirdPartyDependency> list = [] {
        const auto file = platform::Bundle::main().resourcePath() / "ThirdPartyDependencies.plist";
        // With an error code, a failed lookup returns false instead of throwing, and is treated as
        // no file.
        std::error_code error;
        return buildThirdPartyDependencies(std::filesystem::exists(file, error)
                                               ? std::optional<std::filesystem::path>(file)
                                               : std::nullopt);
    }();
    return list;
}

}  // namespace tessiva::app::services

/*
 * Sorts a custom list's address three ways: a web address is judged by its host, another scheme
 * than file is refused, and the rest counts as local and needs the user's pick. The web branch
 * comes first, so the pick is not asked about such an address.
 */
#include "app/settingsexchange/model/ListAddressCheck.h"

#include <algorithm>
#include <cctype>

#include "shared/url/FileURL.h"
#include "shared/url/PublicAddress.h"

namespace tessiva::app {

std::optional<std::string> uriScheme(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    std::string scheme = text.substr(0, colon);
    for (char& c : scheme) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return std::nullopt;
        c = static_cast<char>(std::tolower(u));
    }
    return scheme;
}

ListAddressCheck checkListAddress(const std::string& address, const CustomListSource& pickedFiles) {
    const auto scheme = uriScheme(address);
    const auto web = schemeAndHost(address);
    // Either reader finding http or https is enough, so an address the strict scheme parser does
    // not take as web still gets the host check.
    if (scheme == "http" || scheme == "https" || (web && (web->scheme == "http" || web->scheme == "https"))) {
        if (const auto reason = nonPublicURLReason(address))
            return {std::nullopt, "names a custom filter list that may not be fetched: " + address + " (" + *reason +
                                      "; only the user may add such a list)"};
        return {address, {}};
    }
    if (scheme && *scheme != "file")
        return {std::nullopt, "names a custom filter list that may not be fetched: " + address +
                                  " (only an http or https list is fetched)"};
    // A file URL in any spelling, or a path: read only from the file the user picked.
    auto picked = pickedFiles ? pickedFiles(address) : std::nullopt;
    // The answer is checked as well: an http URL given back as the pick ends in the refusal below.
    // What passes on is the picked URL, not the address as written.
    if (picked && url::localPathOfFileURL(*picked)) return {std::move(picked), {}};
    return {std::nullopt,
            "names a custom filter list that may not be read: " + address + " (a local list must be one the user picked)"};
}

}  // namespace tessiva::app

#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tessiva::app {

// The local file a custom list's address names, as a file URL, when the user picked it;
// nothing otherwise. Asked only of addresses that are not http(s).
using CustomListSource = std::function<std::optional<std::string>(const std::string& address)>;

// What may become of a custom list's address that text from elsewhere gives (a settings
// archive, the older product's export or its configuration): where the list may be read
// from, or why it may be neither read nor fetched.
struct ListAddressCheck {
    std::optional<std::string> readFrom;
    // When `readFrom` is empty: "names a custom filter list that may not be …", with the
    // address and the reason, for the log and the user.
    std::string refusal;
};

// An http(s) address (any spelling libcurl reads as one) passes when its host is public:
// a service of this computer or its network would answer and its answer be kept and
// exported again. Anything else is at most a local file, and only one `pickedFiles`
// gives (null: none): every file the user can read would otherwise be imported.
ListAddressCheck checkListAddress(const std::string& address, const CustomListSource& pickedFiles);

// The scheme of a URI (RFC 3986: a letter, then letters, digits, "+", "-" or "."; then
// ":" and at least one character), lower case; nothing for a path or other text.
std::optional<std::string> uriScheme(const std::string& text);

}  // namespace tessiva::app

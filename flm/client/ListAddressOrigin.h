#pragma once

#include <string>
#include <vector>

namespace tessiva::flm {

// Who named a custom list's address: the user, typing it for the list, or anyone else (a
// settings archive, a web page's subscribe link). Only an address the user typed may lead
// to this computer or its network, and then only where it led when the user checked and
// added it.
enum class ListAddressOrigin { elsewhere, typedByUser };

// The addresses of this computer or its network that the user chose for a list carried
// over from a damaged database; a row of an older layout has only the mark that there were.
struct CarriedOwnAddresses {
    std::vector<std::string> addresses;
    bool marked = false;
};

}  // namespace tessiva::flm

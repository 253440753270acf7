#pragma once

namespace tessiva::flm {

// Who named a custom list's address: the user, typing it for the list, or anyone else (a
// settings archive, a web page's subscribe link). Only an address the user typed may be
// one of this computer or its network, and then only that address itself.
enum class ListAddressOrigin { elsewhere, typedByUser };

}  // namespace tessiva::flm

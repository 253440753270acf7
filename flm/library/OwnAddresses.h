#pragma once

#include <string>
#include <vector>

namespace tessiva::flm::library {

// The addresses of this computer or its network that the user chose for a list of theirs,
// as literals (IPv4 dotted, IPv6 without brackets). They are decided on addresses, never on
// a name, which may answer anything later.

// What the host of `url` names by itself: its address when it is a literal, 127.0.0.1 and
// ::1 for "localhost"; nothing for any other name.
std::vector<std::string> addressesWrittenIn(const std::string& url);
// Those of `addresses` that are not public, normalised, each once.
std::vector<std::string> localAddressesOf(const std::vector<std::string>& addresses);

// The stored form: the literals joined by ",".
std::string joinAddresses(const std::vector<std::string>& addresses);
std::vector<std::string> splitAddresses(const std::string& stored);

}  // namespace tessiva::flm::library

#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tessiva::app {

// The list addresses web pages offered through the subscribe link since the program
// started. The filters page puts such an address in its field for the user to confirm;
// checking or adding it unchanged is not the user typing it, so it is fetched as a list
// from elsewhere: never on this computer or its network. An address the user edits is
// theirs. Safe to use from any thread.
class OfferedSubscriptions {
public:
    void add(std::string_view url);
    // Whether `url`, as the page sends it back, is one a web page offered.
    bool contains(std::string_view url) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> urls_;
};

// `text` without the white space the page's field drops around an address: what
// JavaScript's String.prototype.trim takes away (spaces of every kind, line ends, BOM).
std::string_view trimmedAsThePageDoes(std::string_view text);

}  // namespace tessiva::app

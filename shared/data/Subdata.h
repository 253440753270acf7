#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace tessiva {

// Walks `data` piece by piece between separator bytes. The handler gets each piece and
// the rest after its separator (none for the last piece) and returns where to go on
// (normally the rest), or nothing to stop. With `skipEmpty`, runs of separators count
// as one and empty pieces are not handed over.
using SubdataHandler =
    std::function<std::optional<std::string_view>(std::string_view piece, std::optional<std::string_view> rest)>;
void forEachSubdata(std::string_view data, const std::function<bool(unsigned char)>& isSeparator, bool skipEmpty,
                    const SubdataHandler& handler);

}  // namespace tessiva

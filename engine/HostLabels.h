#pragma once

#include <string_view>
#include <vector>

namespace tessiva::engine {

// The non-empty labels of a host name, in order ("a..b" gives a and b).
inline std::vector<std::string_view> hostLabels(std::string_view host) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= host.size()) {
        std::size_t dot = host.find('.', start);
        if (dot == std::string_view::npos) dot = host.size();
        if (dot > start) out.push_back(host.substr(start, dot - start));
        start = dot + 1;
    }
    return out;
}

}  // namespace tessiva::engine

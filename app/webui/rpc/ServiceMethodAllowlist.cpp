/*
 * Finds a service's declared methods in a table built from the generated rows.
 */
#include "app/webui/rpc/ServiceMethodAllowlist.h"

#include <map>

#include "app/webui/rpc/UiRpcServices.h"

namespace tessiva::webui {

const std::set<std::string, std::less<>>* ServiceMethodAllowlist::declaredMethods(std::string_view service) {
    using Table = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;
    // Built on the first call, under the language's thread-safe static initialization, and
    // constant afterwards, so returned pointers stay valid while the program runs.
    static const Table table = [] {
        Table rows;
        for (const auto& row : ui::generatedAllowlistRows()) {
            auto& methods = rows[std::string(row.service)];
            for (std::string_view method : row.methods) methods.emplace(method);
        }
        return rows;
    }();
    auto it = table.find(service);
    return it == table.end() ? nullptr : &it->second;
}

}  // namespace tessiva::webui

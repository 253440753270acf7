#pragma once

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace tessiva {

// "< TypeName: 0x…>" for a log line: the value's type without its namespaces and the
// value's address.
template <class T>
std::string debugForm(const T& value) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(typeid(value).name(), nullptr, nullptr, &status), &std::free);
    std::string_view name = status == 0 && demangled ? std::string_view(demangled.get()) : typeid(value).name();
    // Drop namespaces, but not the ones inside template arguments.
    const auto templateStart = name.find('<');
    const auto lastScope = name.substr(0, templateStart).rfind("::");
    if (lastScope != std::string_view::npos) name.remove_prefix(lastScope + 2);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(std::addressof(value)));
    return "< " + std::string(name) + ": " + address + ">";
}

// A C string as text; a null pointer gives the empty text.
inline std::string_view cString(const char* text) { return text ? std::string_view(text) : std::string_view(); }

}  // namespace tessiva

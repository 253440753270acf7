/*
 * Keeps a started flag for services and logs each start() or stop() call, even a repeated one,
 * under the short name of the object's dynamic type.
 */
#include "app/core/async/RestartableService.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app {

std::string dynamicTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
    // Template arguments go first because they may hold "::" too: "a::Box<b::Item>" becomes
    // "a::Box" and then "Box", where the other order would leave "Item>".
    if (auto template_ = name.find('<'); template_ != std::string::npos) name.erase(template_);
    if (auto scope = name.rfind("::"); scope != std::string::npos) name.erase(0, scope + 2);
    return name;
}

void RestartableServiceBase::start() {
    setStarted(true);
    LogDebug(fmt::format("[{}] Started", dynamicTypeName(typeid(*this))));
}

void RestartableServiceBase::stop() {
    setStarted(false);
    LogDebug(fmt::format("[{}] Stopped", dynamicTypeName(typeid(*this))));
}

}  // namespace tessiva::app

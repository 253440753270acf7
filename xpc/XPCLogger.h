#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shared/logger/Logger.h"

namespace tessiva::xpc {

// Every log line of the messaging library goes through here, to the product logger.
class XPCLogger {
public:
    XPCLogger() = delete;

    // The logger to write to instead of the shared one; set it once, before any
    // concurrent use.
    static void setLogger(Logger* logger);

    // The message is built only when the level passes the logger's level.
    static void log(int level, const std::function<std::string()>& message, std::string_view file,
                    std::string_view function, unsigned line);
};

}  // namespace tessiva::xpc

#define XPC_LOG(lvl, ...)                                                                         \
    ::tessiva::xpc::XPCLogger::log(static_cast<int>(lvl), [&]() -> std::string { return std::string(__VA_ARGS__); }, \
                                   __FILE__, __func__, __LINE__)
#define XPCLogDebug(...) XPC_LOG(::tessiva::LogLevel::debug, __VA_ARGS__)
#define XPCLogInfo(...) XPC_LOG(::tessiva::LogLevel::info, __VA_ARGS__)
#define XPCLogWarn(...) XPC_LOG(::tessiva::LogLevel::warning, __VA_ARGS__)
#define XPCLogError(...) XPC_LOG(::tessiva::LogLevel::error, __VA_ARGS__)

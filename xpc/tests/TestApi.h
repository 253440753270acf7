/*
 * Holds the selectors and interfaces that both ends of a test connection must agree on. A consumer
 * calls "echo:reply:" on the provider and gets an answer; "notify:" is declared on the consumer's
 * interface as a message without a reply.
 */
#pragma once

#include <memory>

#include "xpc/XPCConnection.h"
#include "xpc/XPCInterface.h"

// The small protocol the tests serve between their programs.
namespace tessiva::xpc::test {

inline constexpr const char* kEcho = "echo:reply:";
inline constexpr const char* kNotify = "notify:";
inline constexpr const char* kTestProtocol = "TestAPI:1";

inline std::shared_ptr<const XPCInterface> providerInterface() {
    // Built once on first use, which the language makes thread-safe for a local static, then
    // shared as const by later callers.
    static const auto interface = std::make_shared<const XPCInterface>(XPCInterface("TestProviderApi").call(kEcho));
    return interface;
}

inline std::shared_ptr<const XPCInterface> consumerInterface() {
    static const auto interface =
        std::make_shared<const XPCInterface>(XPCInterface("TestConsumerApi").message(kNotify));
    return interface;
}

// Serves "echo:reply:" on `connection`, answering "echo <payload>".
inline void exportEcho(XPCConnection& connection) {
    auto table = std::make_shared<XPCSelectorTable>();
    table->onCall(kEcho, [](const std::string& payload, XPCReply reply) { reply("echo " + payload); });
    connection.setExportedObject(table);
    connection.setExportedInterface(providerInterface());
}

}  // namespace tessiva::xpc::test

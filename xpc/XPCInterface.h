#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tessiva::xpc {

// The operations one side of a connection offers: each selector is either a call,
// answered by exactly one reply, or a one-way message.
class XPCInterface {
public:
    enum class Kind { call, message };

    explicit XPCInterface(std::string name) : name_(std::move(name)) {}

    XPCInterface& call(const std::string& selector) {
        selectors_[selector] = Kind::call;
        return *this;
    }
    XPCInterface& message(const std::string& selector) {
        selectors_[selector] = Kind::message;
        return *this;
    }

    const std::string& name() const { return name_; }
    std::optional<Kind> kindOf(const std::string& selector) const {
        const auto found = selectors_.find(selector);
        if (found == selectors_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::string name_;
    std::map<std::string, Kind> selectors_;
};

// Answers one call. Calling it again does nothing; dropping it unanswered answers the
// caller with an error, so no call stays pending on the other side.
class XPCReply {
public:
    using Send = std::function<void(std::string payload, std::string error)>;

    explicit XPCReply(Send send);
    void operator()(std::string payload) const;
    void fail(std::string error) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The object a connection exports: one implementation per selector of its interface.
class XPCSelectorTable {
public:
    using CallHandler = std::function<void(const std::string& payload, XPCReply reply)>;
    using MessageHandler = std::function<void(const std::string& payload)>;

    XPCSelectorTable& onCall(const std::string& selector, CallHandler handler) {
        calls_[selector] = std::move(handler);
        return *this;
    }
    XPCSelectorTable& onMessage(const std::string& selector, MessageHandler handler) {
        messages_[selector] = std::move(handler);
        return *this;
    }

    const CallHandler* callHandler(const std::string& selector) const {
        const auto found = calls_.find(selector);
        return found == calls_.end() ? nullptr : &found->second;
    }
    const MessageHandler* messageHandler(const std::string& selector) const {
        const auto found = messages_.find(selector);
        return found == messages_.end() ? nullptr : &found->second;
    }

private:
    std::map<std::string, CallHandler> calls_;
    std::map<std::string, MessageHandler> messages_;
};

// Why a message did not get its answer.
struct XPCError {
    // The codes the product's callers know from the platform's connection errors.
    static constexpr int connectionInterrupted = 4097;
    static constexpr int connectionInvalid = 4099;
    static constexpr int replyInvalid = 4101;

    int code = connectionInvalid;
    std::string message;

    std::string description() const { return "XPCError " + std::to_string(code) + ": " + message; }
};

}  // namespace tessiva::xpc

/*
 * Shares one State among the copies of a reply, so answers through different copies count as one,
 * and the destructor's error waits for the last copy to go.
 */
#include "xpc/XPCInterface.h"

#include <atomic>

namespace tessiva::xpc {

struct XPCReply::State {
    Send send;
    std::atomic<bool> answered{false};

    void answer(std::string payload, std::string error) {
        // Test and mark are one atomic step, so two threads answering at once send once.
        if (answered.exchange(true)) return;
        send(std::move(payload), std::move(error));
    }
    ~State() {
        if (!answered.load()) send({}, "The call was not answered");
    }
};

XPCReply::XPCReply(Send send) : state_(std::make_shared<State>()) { state_->send = std::move(send); }

void XPCReply::operator()(std::string payload) const { state_->answer(std::move(payload), {}); }

void XPCReply::fail(std::string error) const { state_->answer({}, std::move(error)); }

}  // namespace tessiva::xpc

#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/services/common/ServiceReply.h"

namespace tessiva::app::services::testing {

// Records every reply of one call. `run` drives the service's tasks on the test's own
// context until no work is left, so a missing or a second reply is seen for certain.
template <class Reply>
class ReplyGuard {
public:
    ReplyCallback<Reply> callback() {
        return [this](const Reply& reply) {
            std::lock_guard guard(mutex_);
            replies_.push_back(reply);
        };
    }

    // The one reply; fails the test when there was none or more than one.
    Reply single() {
        std::lock_guard guard(mutex_);
        EXPECT_EQ(replies_.size(), 1u) << "a call must be answered exactly once";
        return replies_.empty() ? Reply{} : replies_.front();
    }

    std::size_t count() {
        std::lock_guard guard(mutex_);
        return replies_.size();
    }

private:
    std::mutex mutex_;
    std::vector<Reply> replies_;
};

// The context the services run their tasks on in a test; `drain` runs them to the end.
class TestExecutor {
public:
    runtime::Executor executor() { return io_.get_executor(); }
    void drain() {
        io_.restart();
        io_.run();
    }
    // Runs the tasks on `threads` threads at once until no work is left.
    void drainConcurrently(int threads) {
        io_.restart();
        std::vector<std::thread> helpers;
        for (int i = 1; i < threads; ++i) helpers.emplace_back([this] { io_.run(); });
        io_.run();
        for (auto& helper : helpers) helper.join();
    }

private:
    asio::io_context io_;
};

// Calls one method and drains; returns the single reply.
template <class Reply, class Call>
Reply callOnce(TestExecutor& executor, Call&& call) {
    ReplyGuard<Reply> guard;
    call(guard.callback());
    executor.drain();
    return guard.single();
}

}  // namespace tessiva::app::services::testing

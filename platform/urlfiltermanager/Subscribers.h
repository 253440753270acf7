#pragma once

#include <mutex>
#include <vector>

#include "platform/runtime/AsyncStream.h"

namespace tessiva::platform {

// Every subscriber of one kind of event gets a stream of its own; a value sent reaches
// each of them. Finished streams are dropped at the next send.
template <class T>
class Subscribers {
public:
    runtime::AsyncStream<T> subscribe() {
        std::lock_guard guard(mutex_);
        streams_.emplace_back();
        return streams_.back();
    }

    void send(const T& value) {
        std::vector<runtime::AsyncStream<T>> streams;
        {
            std::lock_guard guard(mutex_);
            std::erase_if(streams_, [](const auto& s) { return s.isFinished(); });
            streams = streams_;
        }
        for (auto& s : streams) s.send(value);
    }

private:
    std::mutex mutex_;
    std::vector<runtime::AsyncStream<T>> streams_;
};

}  // namespace tessiva::platform

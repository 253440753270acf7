/*
 * Posts the block to the loop and waits on a future, which keeps the captured references valid
 * meanwhile.
 */
#include "shared/progress/RunLoop.h"

#include <future>

namespace tessiva {

void performSync(runtime::Executor loop, const std::function<void()>& block) {
    std::promise<void> done;
    asio::post(loop, [&] {
        block();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace tessiva

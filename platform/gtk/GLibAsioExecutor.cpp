#include "platform/gtk/GLibAsioExecutor.h"

namespace tessiva::gtk {

asio::execution_context& GLibAsioExecutor::context() {
    // Kept to the end of the process: services such as strands live in it and may be
    // used by work still queued at exit.
    static auto* shared = new asio::execution_context;
    return *shared;
}

}  // namespace tessiva::gtk

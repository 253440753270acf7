#pragma once

#include <memory>

#include "app/extensionapi/service/MainAppApiService.h"
#include "platform/runtime/Runtime.h"
#include "xpc/XPCInterface.h"

namespace tessiva::app::extensionapi {

// The object a connection from the extension exports: each call of the main
// application's API decoded, answered by `service` and encoded. Calls that wait on
// services run as tasks on `executor`, concurrently with each other; the XPC call
// returns at once. Each call is answered exactly once; arguments that do not decode
// fail the call.
std::shared_ptr<xpc::XPCSelectorTable> makeMainAppApiExport(std::shared_ptr<MainAppApiService> service,
                                                            runtime::Executor executor);

}  // namespace tessiva::app::extensionapi

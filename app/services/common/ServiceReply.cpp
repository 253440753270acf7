/*
 * Turns a caught exception into text for logs and replies, and builds the error reply; a null
 * exception pointer gives an empty text.
 */
#include "app/services/common/ServiceReply.h"

namespace tessiva::app::services {

std::string errorText(const std::exception_ptr& error) {
    try {
        // The exception behind the pointer can be reached only by rethrowing it.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
    return {};
}

ui::OptionalError optionalError(bool hasError, std::string message) {
    ui::OptionalError reply;
    reply.set_haserror(hasError);
    reply.set_message(std::move(message));
    return reply;
}

}  // namespace tessiva::app::services
